// Storage of 7-Zip's interface and class ids used by the extract-only
// library (7-Zip's own DLL builds define them in their export unit, which a
// program linking the library statically does not have).
#include <Common/MyWindows.h>
#include <Common/MyInitGuid.h>

#include <7zip/Archive/IArchive.h>
#include <7zip/ICoder.h>
#include <7zip/IPassword.h>
#include <7zip/IProgress.h>
#include <7zip/IStream.h>

Z7_DEFINE_GUID(CLSID_CArchiveHandler,
    k_7zip_GUID_Data1, k_7zip_GUID_Data2, k_7zip_GUID_Data3_Common,
    0x10, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00);
