// Extraction of real 7z payloads (LZMA with BCJ2, solid) built by 7zz at
// build time, from this program's own resource and from files.
#include "extract/c7zextractimpl.h"
#include "system/pathutil.h"
#include "system/textconv.h"
#include "extract/payloadresource.h"
#include "testutil.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <atomic>
#include <set>

using namespace testutil;

namespace {

// Joins the build's payload folder and a file name with "/", then passes the result through
// HostPath.
std::wstring payload(const char* name)
{
    return HostPath(std::string(MIROVIA_PAYLOAD_DIR "/") + name);
}

// Reads the whole archive into memory and extracts from that buffer into a UTF-8 destination; an
// empty or unreadable file stops the case instead of extracting nothing.
HRESULT extractFile(const char* archive, const std::wstring& destination, C7zExtractImpl& extractor)
{
    const std::string bytes = ReadFileBytes(payload(archive));
    REQUIRE_FALSE(bytes.empty());
    return extractor.ExtractToDirectory(bytes.data(), bytes.size(), WideToUtf8(destination));
}

// The extracted tree holds exactly the listed items, with their sizes and CRCs.
void checkTreeMatches(const std::wstring& root, const char* listing)
{
    // Builds the expected set in the form ListTree gives: paths relative to root, with folders
    // ending in a backslash.
    const std::vector<ListedItem> items = ReadSltListing(payload(listing));
    REQUIRE_FALSE(items.empty());
    std::set<std::wstring> expected;
    for (const ListedItem& item : items) {
        CAPTURE(WideToUtf8(item.path));
        const std::wstring full = root + L"\\" + item.path;
        if (item.directory) {
            CHECK(DirExists(full));
            expected.insert(item.path + L"\\");
            continue;
        }
        REQUIRE(FileExists(full));
        const std::string bytes = ReadFileBytes(full);
        CHECK(bytes.size() == item.size);
        // Items the listing gives no CRC for are checked by size only.
        if (item.hasCrc)
            CHECK(Crc32(bytes) == item.crc);
        expected.insert(item.path);
        // Parent folders appear even when the archive lists none.
        for (size_t cut = item.path.find(L'\\'); cut != std::wstring::npos; cut = item.path.find(L'\\', cut + 1))
            expected.insert(item.path.substr(0, cut + 1));
    }
    const std::vector<std::wstring> found = ListTree(root);
    // Comparing sets also fails on extra items in the tree, not only on missing ones.
    CHECK(std::set<std::wstring>(found.begin(), found.end()) == expected);
}

// Shared with the worker thread: the main thread polls handle while the worker extracts, and reads
// result after the worker has ended.
struct ThreadedJob
{
    std::wstring dest;
    ExtractProgressHandle handle;
    std::atomic<bool> result{false};
};

// Thread body: extracts this program's FILES resource into dest and publishes progress through the
// job's handle.
DWORD WINAPI runThreadedJob(void* p)
{
    auto* job = static_cast<ThreadedJob*>(p);
    job->result = LoadSetupResource(L"FILES", job->dest, &job->handle);
    return 0;
}

// Records the progress seen at each event.
class ProgressProbe : public C7zExtractImpl
{
public:
    // Samples progress before the base sets the total, to show that it starts at 0.0.
    HRESULT SetTotal(uint64_t total) override
    {
        beforeTotal.push_back(ExtractProgress());
        return C7zExtractImpl::SetTotal(total);
    }
    // Samples after the base has handled the chunk, so each entry already counts it.
    HRESULT OnItemData(const void* data, uint32_t length) override
    {
        const HRESULT r = C7zExtractImpl::OnItemData(data, length);
        samples.push_back(ExtractProgress());
        return r;
    }
    std::vector<double> beforeTotal;
    std::vector<double> samples;
};

} // namespace

// After LoadSetupResource returns, the handle holds no object and a read reports a negative value.
TEST_CASE("the payload resource of this program extracts into the tree that 7zz lists")
{
    TempDir tmp;
    const std::wstring dest = tmp / L"Install Dir";  // no trailing separator: "/" is appended
    ExtractProgressHandle handle;
    REQUIRE(LoadSetupResource(L"FILES", dest, &handle));
    CHECK_FALSE(handle.IsSet());  // cleared once extraction ended
    CHECK(handle.Read() < 0.0);
    checkTreeMatches(dest, "tree.slt");
}

TEST_CASE("items without directory entries still get their folders")
{
    TempDir tmp;
    const std::wstring dest = tmp / L"out\\";  // trailing backslash used as is
    C7zExtractImpl extractor;
    // nodirs.7z lists no folders, yet checkTreeMatches expects the parent folders of its files.
    CHECK(extractFile("nodirs.7z", dest, extractor) == S_OK);
    checkTreeMatches(tmp / L"out", "nodirs.slt");
}

TEST_CASE("extracting over an existing installation replaces archived files and keeps others")
{
    TempDir tmp;
    const std::wstring dest = tmp / L"app";
    REQUIRE(CreateDirectoryChain(dest + L"\\doc"));
    // Longer than the archived readme.txt, so a write that only overwrote the start would leave
    // old bytes behind.
    REQUIRE(WriteFileBytes(dest + L"\\doc\\readme.txt", std::string(5000, 'o')));
    // Not in the archive, so extraction must leave it as it is.
    REQUIRE(WriteFileBytes(dest + L"\\user-settings.ini", "keep me"));

    C7zExtractImpl extractor;
    CHECK(extractFile("tree.7z", dest, extractor) == S_OK);
    CHECK(ReadFileBytes(dest + L"\\doc\\readme.txt") == "hello\n");  // replaced and truncated
    CHECK(ReadFileBytes(dest + L"\\user-settings.ini") == "keep me");
}

TEST_CASE("progress runs from 0.0 to at most 1.0")
{
    TempDir tmp;
    ProgressProbe probe;
    CHECK(probe.ExtractProgress() == 0.0);
    CHECK(extractFile("tree.7z", tmp.path(), probe) == S_OK);
    REQUIRE_FALSE(probe.beforeTotal.empty());
    CHECK(probe.beforeTotal.front() == 0.0);
    // More than two samples, so is_sorted checks a real rise; samples never fall, and the last
    // one, after all the data, is exactly 1.0.
    REQUIRE(probe.samples.size() > 2);
    CHECK(std::is_sorted(probe.samples.begin(), probe.samples.end()));
    CHECK(probe.samples.front() > 0.0);
    CHECK(probe.samples.back() == 1.0);
    CHECK(*std::max_element(probe.samples.begin(), probe.samples.end()) <= 1.0);
    CHECK(probe.ExtractProgress() <= 1.0);

    SUBCASE("published through the handle only while extracting")
    {
        // A fast extraction may end before the poller first looks; run it
        // again until the handle has been seen at least once.
        std::vector<double> seen;
        // Each attempt extracts into its own folder (threaded0, threaded1, and so on), so a retry
        // never writes over an earlier run.
        for (int attempt = 0; attempt < 50 && seen.empty(); ++attempt) {
            ThreadedJob job;
            job.dest = tmp / (L"threaded" + std::to_wstring(attempt));
            HANDLE worker = CreateThread(nullptr, 0, runThreadedJob, &job, 0, nullptr);
            REQUIRE(worker != nullptr);
            // Polls without blocking; Sleep(0) gives up the time slice so the worker runs, and
            // negative reads mean that nothing is published.
            while (WaitForSingleObject(worker, 0) == WAIT_TIMEOUT) {
                const double p = job.handle.Read();
                if (p >= 0.0)
                    seen.push_back(p);
                Sleep(0);
            }
            CloseHandle(worker);
            CHECK(job.result.load());
            // Once the worker has ended, the handle must be empty again.
            CHECK_FALSE(job.handle.IsSet());
        }
        REQUIRE_FALSE(seen.empty());
        for (double p : seen)
            CHECK((p >= 0.0 && p <= 1.0));
    }
}

TEST_CASE("bad archives")
{
    TempDir tmp;
    struct Case
    {
        const char* archive;
        bool succeeds;
    };
    // An empty archive has no items; a truncated one or one with a broken
    // signature does not open. Damaged data is written as decoded.
    const Case cases[] = {{"empty.7z", false}, {"truncated.7z", false}, {"badheader.7z", false}, {"corrupt.7z", true}};
    for (const Case& c : cases) {
        SUBCASE(c.archive)
        {
            const std::wstring dest = tmp / Utf8ToWide(c.archive);
            C7zExtractImpl extractor;
            const HRESULT r = extractFile(c.archive, dest, extractor);
            // Only corrupt.7z returns S_OK; for every failing archive the destination must list
            // nothing.
            CHECK((r == S_OK) == c.succeeds);
            if (!c.succeeds)
                CHECK(ListTree(dest).empty());
        }
    }
    SUBCASE("missing resource")
    {
        ExtractProgressHandle handle;
        // An unknown resource name fails before the destination folder is created.
        CHECK_FALSE(LoadSetupResource(L"NO_SUCH_PAYLOAD", tmp / L"x", &handle));
        CHECK_FALSE(DirExists(tmp / L"x"));
    }
    SUBCASE("bytes that are no archive at all")
    {
        const std::string junk(1000, 'x');
        C7zExtractImpl extractor;
        // Bytes that are no archive give a failing HRESULT; only != S_OK is checked.
        CHECK(extractor.ExtractToDirectory(junk.data(), junk.size(), WideToUtf8(tmp / L"junk")) != S_OK);
    }
}

TEST_CASE("items with hostile paths are refused and nothing lands outside")
{
    TempDir tmp;
    const std::wstring dest = tmp / L"inst\\app";
    C7zExtractImpl extractor;
    // Refused items do not fail the run: the archive still returns S_OK.
    CHECK(extractFile("hostile.7z", dest, extractor) == S_OK);

    CHECK(ReadFileBytes(dest + L"\\ok\\fine.txt") == "fine\n");
    CHECK(ReadFileBytes(dest + L"\\ok\\after.txt") == "after\n");  // items after a refused one still come
    CHECK_FALSE(FileExists(tmp / L"inst\\escape.txt"));
    CHECK_FALSE(FileExists(tmp / L"escape.txt"));
    CHECK_FALSE(FileExists(L"C:\\drive.txt"));
    CHECK_FALSE(FileExists(L"D:rel.txt"));

    std::vector<std::wstring> refused = extractor.RefusedItems();
    // Six items are refused, among them the device names NUL and CON.txt and at least one rooted
    // path.
    CHECK(refused.size() == 6);
    CHECK(std::count(refused.begin(), refused.end(), L"ok\\NUL") == 1);
    CHECK(std::count(refused.begin(), refused.end(), L"ok\\CON.txt") == 1);
    const bool hasAbsolute = std::any_of(refused.begin(), refused.end(), [](const std::wstring& p) {
        return !p.empty() && (p[0] == L'\\' || p[0] == L'/');
    });
    CHECK(hasAbsolute);
    // A rooted item must not land at the root of the current drive, nor on C: or Z:.
    for (const std::wstring& p : refused) {
        if (!p.empty() && (p[0] == L'\\' || p[0] == L'/')) {
            CHECK_FALSE(FileExists(p));
            CHECK_FALSE(FileExists(L"Z:" + p));
            CHECK_FALSE(FileExists(L"C:" + p));
        }
    }
    // The whole destination holds only the safe items.
    const std::vector<std::wstring> found = ListTree(dest);
    CHECK(std::set<std::wstring>(found.begin(), found.end())
          == std::set<std::wstring>{L"ok\\", L"ok\\fine.txt", L"ok\\after.txt"});
}

TEST_CASE("a file held open stops the extraction; earlier items stay; the result is a failure")
{
    TempDir tmp;
    const std::vector<ListedItem> items = ReadSltListing(payload("tree.slt"));
    std::vector<std::wstring> files;
    for (const ListedItem& item : items) {
        if (!item.directory && item.size > 0)
            files.push_back(item.path);
    }
    REQUIRE(files.size() >= 3);
    // The second file is held so that one file comes before it in listing order and one after.
    const std::wstring locked = files[1];

    const std::wstring dest = tmp / L"app";
    const std::wstring lockedPath = dest + L"\\" + locked;
    REQUIRE(CreateDirectoryChain(FolderOf(lockedPath)));
    REQUIRE(WriteFileBytes(lockedPath, "in use"));
    // Share mode 0 keeps the extractor from opening this file while the handle is held.
    HANDLE held = CreateFileW(lockedPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);

    C7zExtractImpl extractor;
    CHECK(extractFile("tree.7z", dest, extractor) != S_OK);
    CloseHandle(held);

    // The held file keeps its content, the file before it is written and the one after it is not:
    // extraction stops at the first item that fails.
    CHECK(ReadFileBytes(lockedPath) == "in use");
    CHECK(FileExists(dest + L"\\" + files[0]));
    CHECK_FALSE(FileExists(dest + L"\\" + files[2]));
}

TEST_CASE("in-memory extraction keeps the items and records their folders")
{
    TempDir tmp;
    const std::string bytes = ReadFileBytes(payload("tree.7z"));
    C7zExtractImpl extractor;
    // ExtractToMemory writes nothing to disk; MemoryItems keeps the listing's order and has one
    // entry per item, folders included.
    REQUIRE(extractor.ExtractToMemory(bytes.data(), bytes.size()) == S_OK);
    const std::vector<ListedItem> items = ReadSltListing(payload("tree.slt"));
    REQUIRE(extractor.MemoryItems().size() == items.size());
    CHECK(ListTree(tmp.path()).empty());
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& got = extractor.MemoryItems()[i];
        CHECK(Utf8ToWide(got.path) == items[i].path);
        CHECK(got.is_directory == items[i].directory);
        if (!items[i].directory) {
            CHECK(got.data.size() == items[i].size);
            CHECK(Crc32(got.data) == items[i].crc);
        }
    }
    // Creates the folders of the recorded directory items under the given root afterwards.
    CHECK(extractor.CreateRecordedDirectories(WideToUtf8(tmp.path())) == S_OK);
    for (const ListedItem& item : items) {
        if (item.directory)
            CHECK(DirExists(tmp / item.path));
    }
}

namespace {

// An extraction object whose progress read can be held open by the test.
class HeldReadProbe : public C7zExtractImpl
{
public:
    // Manual-reset events: once set, entered stays set, so the test's wait cannot miss it.
    HeldReadProbe()
        : entered(CreateEventW(nullptr, TRUE, FALSE, nullptr))
        , release(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    // alive is cleared first, so a read that returned after destruction began would report -2.0
    // instead of 0.5.
    ~HeldReadProbe() override
    {
        alive = false;
        CloseHandle(entered);
        CloseHandle(release);
    }
    // Signals that a read has entered, then blocks until release is set or ten seconds pass.
    double ExtractProgress() const override
    {
        SetEvent(entered);
        WaitForSingleObject(release, 10000);
        return alive ? 0.5 : -2.0;
    }
    HANDLE entered;
    HANDLE release;
    std::atomic<bool> alive{true};
};

struct HeldRead
{
    ExtractProgressHandle* handle;
    // -3.0 means readOnce has not stored a value yet.
    std::atomic<double> value{-3.0};
};

DWORD WINAPI readOnce(void* p)
{
    auto* read = static_cast<HeldRead*>(p);
    read->value = read->handle->Read();
    return 0;
}

DWORD WINAPI clearHandle(void* p)
{
    static_cast<ExtractProgressHandle*>(p)->Clear();
    return 0;
}

} // namespace

TEST_CASE("clearing the progress handle waits for a read in progress")
{
    ExtractProgressHandle handle;
    CHECK(handle.Read() < 0.0);
    auto* probe = new HeldReadProbe;
    // From here Read on the handle calls the probe's ExtractProgress, which is how the reader
    // thread gets held inside it.
    handle.Publish(probe);
    CHECK(handle.IsSet());

    HeldRead read{&handle};
    HANDLE reader = CreateThread(nullptr, 0, readOnce, &read, 0, nullptr);
    REQUIRE(reader != nullptr);
    REQUIRE(WaitForSingleObject(probe->entered, 10000) == WAIT_OBJECT_0);  // the reader holds the object

    HANDLE clearer = CreateThread(nullptr, 0, clearHandle, &handle, 0, nullptr);
    REQUIRE(clearer != nullptr);
    // The worker may not go on to destroy the object while the read runs.
    CHECK(WaitForSingleObject(clearer, 300) == WAIT_TIMEOUT);
    CHECK_FALSE(handle.IsSet());  // new readers already find nothing
    CHECK(handle.Read() < 0.0);

    // Freeing the held read lets Clear return.
    SetEvent(probe->release);
    CHECK(WaitForSingleObject(clearer, 10000) == WAIT_OBJECT_0);
    delete probe;  // what the worker does once Clear() has returned
    CHECK(WaitForSingleObject(reader, 10000) == WAIT_OBJECT_0);
    CHECK(read.value.load() == 0.5);  // the read finished on a live object
    CloseHandle(clearer);
    CloseHandle(reader);
}

TEST_CASE("extraction does not write through a planted reparse point and says so")
{
    TempDir tmp;
    const std::wstring dest = tmp / L"app";
    const std::wstring elsewhere = tmp / L"elsewhere";
    REQUIRE(CreateDirectoryChain(dest));
    REQUIRE(CreateDirectoryChain(elsewhere));
    // doc becomes a folder link to elsewhere; the archive has items under doc, and none of them
    // may reach elsewhere.
    REQUIRE(MakeFolderLink(dest + L"\\doc", elsewhere));

    CapturedSetupLog log;
    C7zExtractImpl extractor;
    CHECK(extractFile("tree.7z", dest, extractor) != S_OK);  // not a complete installation
    CHECK(ListTree(elsewhere).empty());
    // The refusal is logged along with the path of the link.
    CHECK(log.contains(L"Refused to write through the reparse point"));
    CHECK(log.contains(dest + L"\\doc"));
    // Items outside the redirected folder are written as usual.
    CHECK(FileExists(dest + L"\\bin\\program.exe"));
}
