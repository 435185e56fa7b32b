/*
 * Tests KeyMap::parseScript by building small JSON scripts with helper functions, parsing each one
 * while every log message is captured, and then checking the load state, the node table and the
 * key and button lookups. A message handler is installed only for the length of one parse, and the
 * file-scope pointer s_lines is set only then, so the rest of the test run is never recorded. Most
 * slots are data-driven: a _data slot fills QTest columns and the matching slot fetches them row
 * by row. Each row or test uses a fresh KeyMap, so no state passes between cases.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

#include "control/keymap.h"

namespace {

// One captured log message: its severity and its text, with the message context dropped.
struct Line
{
    QtMsgType type;
    QString text;
};

// Points at the list that parse() is filling, and is null at every other time, so messages logged
// outside a parse are discarded by capture.
QList<Line> *s_lines = nullptr;

// Message handler for qInstallMessageHandler; it appends to the list only while s_lines is set.
void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (s_lines) {
        s_lines->append({type, text});
    }
}

// Parses the text while recording every log line.
QList<Line> parse(KeyMap &map, const QString &json)
{
    QList<Line> lines;
    // The pointer is set before the handler goes in, so even the first message of the parse finds
    // a list.
    s_lines = &lines;
    // The handler is swapped in only around this one call and the previous one is put back right
    // after, so QTest's own output goes through its usual handler again.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    map.parseScript(json);
    qInstallMessageHandler(previous);
    // Cleared after the previous handler is restored, because by then capture is no longer called
    // and the local list is about to be returned by value.
    s_lines = nullptr;
    return lines;
}

// The fixed lines of the key-map format (errors, skips, info), in order;
// the explanatory lines that name the member are checked separately.
QStringList fixedLines(const QList<Line> &lines)
{
    QStringList out;
    for (const Line &l : lines) {
        // Any line that does not start with one of these three prefixes is dropped, so the
        // expected lists in the tests hold only these lines, in the order they were logged.
        if (l.text.startsWith("json error:") || l.text.startsWith("Script updated")
            || l.text.startsWith("clickNodes too much")) {
            out << l.text;
        }
    }
    return out;
}

QString json(const QJsonObject &o)
{
    // Compact serialisation, so each script is a single line of JSON text.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QJsonObject pt(double x, double y)
{
    // A position object with numeric x and y members, the form that pos, startPos and centerPos
    // take.
    return {{"x", x}, {"y", y}};
}

QJsonObject click(const QString &key, double x = 0.5, double y = 0.5)
{
    // A complete KMT_CLICK node that the tests expect to be accepted, centred at 0.5, 0.5 by
    // default; its switchMap member is given because the tests show that a click without it is
    // skipped.
    return {{"type", "KMT_CLICK"}, {"key", key}, {"pos", pt(x, y)}, {"switchMap", false}};
}

QJsonObject withNodes(const QJsonArray &nodes)
{
    // Wraps nodes in a minimal top-level object; switchKey is always included because a script
    // without it fails to load.
    return {{"switchKey", "Key_QuoteLeft"}, {"keyMapNodes", nodes}};
}

QJsonObject withMouseMove(const QJsonObject &mm)
{
    // Same as withNodes, but for a mouseMoveMap object with no keyMapNodes array.
    return {{"switchKey", "Key_QuoteLeft"}, {"mouseMoveMap", mm}};
}

// The info line logged after a successful load; each successful case expects it as its last fixed
// line.
const QString UPDATED = "Script updated, current keymap mode:normal, Press ~ key to switch keymap mode";

QString exampleMap(const QString &name)
{
    // Reads from the keymap folder under MIROVIA_TEST_DATA_DIR; an empty QString is returned when
    // the file cannot be opened.
    QFile f(QStringLiteral(MIROVIA_TEST_DATA_DIR "/keymap/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The test slots; QTest runs each _data slot before its matching slot, once for every row it adds.
class TestKeyMap : public QObject
{
    Q_OBJECT

private slots:
    // Every failure text with its effect: a fatal one ends the load and binds
    // nothing, a skipped node leaves the rest of the file working.
    void loadCases_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("lines");    // the fixed log lines, exactly and in order
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("nodes");            // nodes in the table
        QTest::addColumn<QStringList>("bound");    // keys that reach a node
        QTest::addColumn<QString>("detail");       // the member the explanation names ("" when loaded)

        // mmOk is a valid mouseMoveMap. mm is reset from it before each case that edits it, so the
        // change in one row does not carry into the next.
        const QJsonObject mmOk{{"speedRatio", 2}, {"startPos", pt(0.5, 0.5)}};
        QJsonObject mm;

        // The smallest script that loads: a switch key alone, which gives no nodes and no
        // bindings.
        QTest::newRow("only switch key") << json({{"switchKey", "Key_QuoteLeft"}}) << QStringList{UPDATED} << true << 0
                                         << QStringList{} << QString();
        QTest::newRow("parse error") << QString("{\"switchKey\": ") << QStringList{"json error: unterminated object"}
                                     << false << 0 << QStringList{} << QString("line 1");
        QTest::newRow("no switch key") << json({{"keyMapNodes", QJsonArray{click("Key_A")}}})
                                       << QStringList{"json error: no find switchKey"} << false << 0 << QStringList{}
                                       << QString("\"switchKey\"");
        // A switch key that is not a string gives the same text as a missing one.
        QTest::newRow("switch key of wrong type") << json({{"switchKey", 96}})
                                                  << QStringList{"json error: no find switchKey"} << false << 0
                                                  << QStringList{} << QString("\"switchKey\"");
        QTest::newRow("switch key unknown") << json({{"switchKey", "Key_Nope"}})
                                            << QStringList{"json error: switchKey invalid"} << false << 0
                                            << QStringList{} << QString("Key_Nope");
        // Button names joined with "|" are not accepted as a switch key.
        QTest::newRow("switch key button combination")
            << json({{"switchKey", "LeftButton|RightButton"}}) << QStringList{"json error: switchKey invalid"}
            << false << 0 << QStringList{} << QString("\"switchKey\"");

        mm = mmOk;
        mm.remove("speedRatio");
        QTest::newRow("no speed ratio") << json(withMouseMove(mm))
                                        << QStringList{"json error: speedRatio setting is missing in mouseMoveMap!"}
                                        << false << 0 << QStringList{} << QString("\"mouseMoveMap\"");
        mm = mmOk;
        mm.insert("speedRatioX", 0.0005);
        // A speedRatioX of 0.0005 is below the minimum of 0.001, and this is fatal even though
        // speedRatio is present.
        QTest::newRow("x ratio too small") << json(withMouseMove(mm))
                                           << QStringList{"json error: Minimum speedRatio is 0.001"} << false << 0
                                           << QStringList{} << QString("\"mouseMoveMap\"");
        mm = QJsonObject{{"speedRatioY", 0.5}, {"startPos", pt(0.5, 0.5)}};
        // speedRatioY alone is enough. The mouse-move node counts as one entry in nodes() but
        // binds none of the checked keys.
        QTest::newRow("only y ratio") << json(withMouseMove(mm)) << QStringList{UPDATED} << true << 1
                                      << QStringList{} << QString();
        mm = mmOk;
        mm.insert("startPos", 3);
        QTest::newRow("start pos not an object") << json(withMouseMove(mm))
                                                 << QStringList{"json error: mouseMoveMap on find startPos"} << false
                                                 << 0 << QStringList{} << QString("startPos");
        mm = mmOk;
        mm.insert("smallEyes", QJsonObject{{"key", "Key_Alt"}, {"pos", pt(0.1, 0.1)}, {"switchMap", false}});
        // These smallEyes rows do not reset mm; each insert replaces the previous smallEyes value,
        // so every row is mmOk with one smallEyes variant. Unlike a bad node in keyMapNodes, a bad
        // smallEyes makes the whole load fail.
        QTest::newRow("small eyes without type") << json(withMouseMove(mm))
                                                 << QStringList{"json error: smallEyes no find node type"} << false
                                                 << 0 << QStringList{} << QString("smallEyes");
        mm.insert("smallEyes", QJsonObject{{"type", "KMT_DRAG"}, {"key", "Key_Alt"}, {"pos", pt(0.1, 0.1)},
                                           {"switchMap", false}});
        QTest::newRow("small eyes of another type") << json(withMouseMove(mm))
                                                    << QStringList{"json error: smallEyes just support KMT_CLICK"}
                                                    << false << 0 << QStringList{} << QString("KMT_DRAG");
        mm.insert("smallEyes", QJsonObject{{"type", "KMT_CLICK"}, {"key", "Key_Alt"}, {"pos", pt(0.1, 0.1)}});
        QTest::newRow("small eyes without switchMap") << json(withMouseMove(mm))
                                                      << QStringList{"json error: smallEyes node format error"}
                                                      << false << 0 << QStringList{} << QString("switchMap");
        mm.insert("smallEyes", QJsonObject{{"type", "KMT_CLICK"}, {"key", "Key_Alt"}, {"pos", QJsonObject{{"x", 1}}},
                                           {"switchMap", false}});
        QTest::newRow("small eyes pos without y") << json(withMouseMove(mm))
                                                  << QStringList{"json error: smallEyes node format error"} << false
                                                  << 0 << QStringList{} << QString("\"pos\"");
        mm.insert("smallEyes", QJsonObject{{"type", "KMT_CLICK"}, {"key", "Key_Nope"}, {"pos", pt(0.1, 0.1)},
                                           {"switchMap", false}});
        // An unknown smallEyes key reports the keyMapNodes text, and here it is fatal.
        QTest::newRow("small eyes unknown key")
            << json(withMouseMove(mm)) << QStringList{"json error: keyMapNodes node invalid key: Key_Nope"} << false
            << 0 << QStringList{} << QString("Key_Nope");
        mm.insert("smallEyes", 7);
        // A smallEyes that is not an object is ignored without any fixed line, and the load
        // succeeds.
        QTest::newRow("small eyes not an object is ignored") << json(withMouseMove(mm)) << QStringList{UPDATED} << true
                                                            << 1 << QStringList{} << QString();

        // A non-object node is fatal, unlike the skipped nodes below. The two nodes read before it
        // stay in the table (nodes == 2), but after the failure no key reaches them; the index in
        // the explanation counts from zero.
        QTest::newRow("third node a number")
            << json(withNodes({click("Key_A"), click("Key_B"), 3, click("Key_C")}))
            << QStringList{"json error: keyMapNodes node must be json object"} << false << 2 << QStringList{}
            << QString("\"keyMapNodes\"[2]");
        QTest::newRow("node without type")
            << json(withNodes({click("Key_A"), QJsonObject{{"key", "Key_B"}}}))
            << QStringList{"json error: keyMapNodes no find node type"} << false << 1 << QStringList{}
            << QString("\"keyMapNodes\"[1]");
        // A KMT_MOUSE_MOVE entry inside keyMapNodes is skipped, not fatal, and the click after it
        // still binds.
        QTest::newRow("mouse move inside nodes")
            << json(withNodes({QJsonObject{{"type", "KMT_MOUSE_MOVE"}}, click("Key_A")}))
            << QStringList{"json error: keyMapNodes invalid node type: KMT_MOUSE_MOVE", UPDATED} << true << 1
            << QStringList{"Key_A"} << QString();
        // The literal name KMT_INVALID is rejected in the same way as a name that does not exist.
        QTest::newRow("unknown type name")
            << json(withNodes({QJsonObject{{"type", "KMT_TELEPORT"}}, QJsonObject{{"type", "KMT_INVALID"}},
                               click("Key_A")}))
            << QStringList{"json error: keyMapNodes invalid node type: KMT_TELEPORT",
                           "json error: keyMapNodes invalid node type: KMT_INVALID", UPDATED}
            << true << 1 << QStringList{"Key_A"} << QString();
        QTest::newRow("unknown key name")
            << json(withNodes({click("Key_Nope"), click("Key_B")}))
            << QStringList{"json error: keyMapNodes node invalid key: Key_Nope", UPDATED} << true << 1
            << QStringList{"Key_B"} << QString();
        // Both bad keys are reported and the whole wheel is skipped, so its valid Key_A and Key_W
        // do not bind; only the click on Key_B does.
        QTest::newRow("steering wheel with two bad keys")
            << json(withNodes({QJsonObject{{"type", "KMT_STEER_WHEEL"}, {"centerPos", pt(0.2, 0.7)},
                                           {"leftOffset", 0.1}, {"rightOffset", 0.1}, {"upOffset", 0.1},
                                           {"downOffset", 0.1}, {"leftKey", "Key_A"}, {"rightKey", "Key_Bad1"},
                                           {"upKey", "Key_W"}, {"downKey", "Key_Bad2"}},
                               click("Key_B")}))
            << QStringList{"json error: keyMapNodes node invalid key: Key_Bad1",
                           "json error: keyMapNodes node invalid key: Key_Bad2", UPDATED}
            << true << 1 << QStringList{"Key_B"} << QString();
        QJsonObject noSwitchMap = click("Key_A");
        noSwitchMap.remove("switchMap");
        // A click without switchMap is skipped as a format error while the rest of the file loads.
        QTest::newRow("click without switchMap")
            << json(withNodes({noSwitchMap, click("Key_B")}))
            << QStringList{"json error: keyMapNodes node format error", UPDATED} << true << 1
            << QStringList{"Key_B"} << QString();
        QJsonObject keyNumber = click("Key_A");
        keyNumber.insert("key", 65);
        // A numeric key gives a format error, not the invalid-key text that a string with an
        // unknown name gives.
        QTest::newRow("key of wrong type")
            << json(withNodes({keyNumber})) << QStringList{"json error: keyMapNodes node format error", UPDATED}
            << true << 0 << QStringList{} << QString();
        QJsonObject badPos = click("Key_A");
        badPos.insert("pos", QJsonObject{{"x", "0.5"}, {"y", 0.5}});
        // A coordinate held as a string is not accepted as a number.
        QTest::newRow("pos with a text coordinate")
            << json(withNodes({badPos})) << QStringList{"json error: keyMapNodes node format error", UPDATED}
            << true << 0 << QStringList{} << QString();
        // In the KMT_CLICK_MULTI rows the specific line comes first, followed by the generic
        // format error for the node.
        QTest::newRow("click multi without clickNodes")
            << json(withNodes({QJsonObject{{"type", "KMT_CLICK_MULTI"}, {"key", "Key_A"}}}))
            << QStringList{"json error: no find clickNodes", "json error: keyMapNodes node format error", UPDATED}
            << true << 0 << QStringList{} << QString();
        QTest::newRow("click multi empty")
            << json(withNodes({QJsonObject{{"type", "KMT_CLICK_MULTI"}, {"key", "Key_A"}, {"clickNodes", QJsonArray{}}}}))
            << QStringList{"json error: clickNodes is empty", "json error: keyMapNodes node format error", UPDATED}
            << true << 0 << QStringList{} << QString();
        QTest::newRow("click multi element not an object")
            << json(withNodes({QJsonObject{{"type", "KMT_CLICK_MULTI"}, {"key", "Key_A"},
                                           {"clickNodes", QJsonArray{QJsonObject{{"delay", 0}, {"pos", pt(0, 0)}}, 1}}}}))
            << QStringList{"json error: clickNodes node must be json object",
                           "json error: keyMapNodes node format error", UPDATED}
            << true << 0 << QStringList{} << QString();
        QTest::newRow("drag without end")
            << json(withNodes({QJsonObject{{"type", "KMT_DRAG"}, {"key", "Key_A"}, {"startPos", pt(0, 0)}}}))
            << QStringList{"json error: keyMapNodes node format error", UPDATED} << true << 0 << QStringList{}
            << QString();
        QTest::newRow("android key without code")
            << json(withNodes({QJsonObject{{"type", "KMT_ANDROID_KEY"}, {"key", "Key_A"}}}))
            << QStringList{"json error: keyMapNodes node format error", UPDATED} << true << 0 << QStringList{}
            << QString();
        // A keyMapNodes that is not an array is ignored silently, and the load succeeds with no
        // nodes.
        QTest::newRow("nodes not an array are ignored")
            << json({{"switchKey", "Key_QuoteLeft"}, {"keyMapNodes", QJsonObject{}}}) << QStringList{UPDATED}
            << true << 0 << QStringList{} << QString();
    }

    void loadCases()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, lines);
        QFETCH(bool, loaded);
        QFETCH(int, nodes);
        QFETCH(QStringList, bound);
        QFETCH(QString, detail);

        // A fresh map for every row, so nodes and bindings from an earlier row cannot leak into
        // this one.
        KeyMap map;
        const QList<Line> log = parse(map, script);
        QCOMPARE(fixedLines(log), lines);
        QCOMPARE(map.isLoaded(), loaded);
        // nodes() counts what was kept in the table, which on a failed load may be more than zero.
        QCOMPARE(map.nodes().size(), nodes);

        // Fixed lines go out as warnings, the final line as info.
        for (const Line &l : log) {
            if (l.text.startsWith("json error:")) {
                QCOMPARE(l.type, QtWarningMsg);
            } else if (l.text == UPDATED) {
                QCOMPARE(l.type, QtInfoMsg);
            }
        }

        // resolveKeyName turns each name into its key code; the action type it writes is not used
        // here. Each of the three keys must reach a node exactly when it is listed in bound.
        for (const char *name : {"Key_A", "Key_B", "Key_C"}) {
            KeyMap::ActionType type;
            int key;
            KeyMap::resolveKeyName(name, &type, &key);
            // An unbound key returns a node whose type is KMT_INVALID, which is how "not bound" is
            // tested here.
            QCOMPARE(map.nodeForKey(key).type != KeyMap::KMT_INVALID, bound.contains(name));
        }

        if (loaded) {
            QVERIFY(map.loadError().isEmpty());
        } else {
            // A failed load says what and where at a level the log box always shows.
            QVERIFY2(map.loadError().contains(detail), qPrintable(map.loadError()));
            bool critical = false;
            for (const Line &l : log) {
                // The critical line only has to contain the loadError text; it may carry more
                // around it.
                critical |= l.type == QtCriticalMsg && l.text.contains(map.loadError());
            }
            QVERIFY(critical);
            // Nodes that were read before the failure are reachable by no key.
            for (int key = 0; key < 0x110; ++key) {
                QCOMPARE(map.nodeForKey(key).type, KeyMap::KMT_INVALID);
            }
        }
    }

    // A skipped node is explained by member, on a line of its own.
    void skipNamesMember()
    {
        KeyMap map;
        QJsonObject badPos = click("Key_A");
        // The second node gets a number as pos, so the explanation must name index 1 and the
        // member "pos".
        badPos.insert("pos", 1);
        const QList<Line> log = parse(map, json(withNodes({click("Key_B"), badPos})));
        bool named = false;
        for (const Line &l : log) {
            // `>= QtWarningMsg` accepts every type except debug, since QtInfoMsg has the highest
            // value of the enum.
            named |= l.type >= QtWarningMsg && l.text.contains("\"keyMapNodes\"[1]") && l.text.contains("\"pos\"");
        }
        QVERIFY(named);
    }

    void switchKeys_data()
    {
        // keyboard says whether the switch key is a key or a mouse button; value is the matching
        // Qt::Key or Qt::MouseButton code.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<int>("value");
        QTest::newRow("tab") << "Key_Tab" << true << int(Qt::Key_Tab);
        QTest::newRow("right button") << "RightButton" << false << int(Qt::RightButton);
        QTest::newRow("back button") << "BackButton" << false << int(Qt::BackButton);
    }

    void switchKeys()
    {
        QFETCH(QString, name);
        QFETCH(bool, keyboard);
        QFETCH(int, value);
        KeyMap map;
        // Before any load the map already has a keyboard switch key, Key_QuoteLeft.
        QVERIFY(map.switchKeyIsKeyboard());
        QCOMPARE(map.switchKey(), int(Qt::Key_QuoteLeft)); // before any load
        // A button name sets switchKeyIsKeyboard to false and stores the Qt::MouseButton value as
        // the switch key.
        parse(map, json({{"switchKey", name}}));
        QCOMPARE(map.switchKeyIsKeyboard(), keyboard);
        QCOMPARE(map.switchKey(), value);
    }

    void speedRatios_data()
    {
        QTest::addColumn<QJsonObject>("ratios");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        // The y ratio defaults to speedRatio / 2.25, for example 3 / 2.25 = 1.3333334. speedRatioX
        // replaces only x and leaves the derived y alone, as the "ratio and x" row shows (5 and
        // 1.3333334).
        QTest::newRow("one ratio") << QJsonObject{{"speedRatio", 3}} << 3.0f << 1.3333334f;
        QTest::newRow("ratio and y") << QJsonObject{{"speedRatio", 3}, {"speedRatioY", 2}} << 3.0f << 2.0f;
        QTest::newRow("ratio and x") << QJsonObject{{"speedRatio", 3}, {"speedRatioX", 5}} << 5.0f << 1.3333334f;
        // With speedRatio absent it counts as 1, so x is 1 and the default y would be 1 / 2.25.
        // Here y is given as 0.25, so it is used instead.
        QTest::newRow("only y: x defaults to 1") << QJsonObject{{"speedRatioY", 0.25}} << 1.0f << 0.25f;
        // 0.001 is the smallest x allowed. Because speedRatio is absent, y comes from the default
        // of 1, not from x.
        QTest::newRow("smallest x") << QJsonObject{{"speedRatioX", 0.001}} << 0.001f << float(1.0f / 2.25f);
        // A zero y ratio (or one too small for single precision) is taken as not given.
        QTest::newRow("ratio and zero y") << QJsonObject{{"speedRatio", 3}, {"speedRatioY", 0}} << 3.0f << 1.3333334f;
        QTest::newRow("only a zero y") << QJsonObject{{"speedRatioY", 0}} << 1.0f << float(1.0f / 2.25f);
        QTest::newRow("y below single precision") << QJsonObject{{"speedRatio", 3}, {"speedRatioY", 1e-60}} << 3.0f
                                                  << 1.3333334f;
        // A negative y is kept as given, which inverts vertical movement.
        QTest::newRow("negative y inverts") << QJsonObject{{"speedRatio", 3}, {"speedRatioY", -2}} << 3.0f << -2.0f;
    }

    void speedRatios()
    {
        QFETCH(QJsonObject, ratios);
        QFETCH(float, x);
        QFETCH(float, y);
        QJsonObject mm = ratios;
        mm.insert("startPos", pt(0.25, 0.75));
        KeyMap map;
        parse(map, json(withMouseMove(mm)));
        QVERIFY(map.hasMouseMove());
        // The two ratios are stored together as a QPointF. Each one is compared as a float, so
        // QCOMPARE uses its fuzzy float comparison against the single-precision expected values.
        const QPointF r = map.mouseMoveNode().mouseMove.speedRatio;
        QCOMPARE(float(r.x()), x);
        QCOMPARE(float(r.y()), y);
        QCOMPARE(map.mouseMoveNode().mouseMove.startPos, QPointF(0.25, 0.75));
        // Without a smallEyes member the small-eyes action type stays AT_INVALID.
        QCOMPARE(map.mouseMoveNode().mouseMove.smallEyes.type, KeyMap::AT_INVALID);
    }

    void startPosDefaults()
    {
        KeyMap map;
        // A startPos with only x keeps 0.5 as its y.
        parse(map, json(withMouseMove({{"speedRatio", 1}, {"startPos", QJsonObject{{"x", 0.3}}}})));
        QCOMPARE(map.mouseMoveNode().mouseMove.startPos, QPointF(0.3, 0.5));
    }

    void clickNodesCapped()
    {
        QJsonArray clicks;
        // Sixty click entries with delays 0 to 59 and x at delay / 100.
        for (int i = 0; i < 60; ++i) {
            clicks.append(QJsonObject{{"delay", i}, {"pos", pt(i / 100.0, 0.5)}});
        }
        KeyMap map;
        const QList<Line> log =
            parse(map, json(withNodes({QJsonObject{{"type", "KMT_CLICK_MULTI"}, {"key", "Key_Q"}, {"clickNodes", clicks}}})));
        // The cap is reported at info level, not as a json error, and the node still binds.
        QCOMPARE(fixedLines(log), (QStringList{"clickNodes too much, up to 50", UPDATED}));
        for (const Line &l : log) {
            if (l.text.startsWith("clickNodes too much")) {
                QCOMPARE(l.type, QtInfoMsg);
            }
        }
        const KeyMap::KeyMapNode &node = map.nodeForKey(Qt::Key_Q);
        QCOMPARE(node.type, KeyMap::KMT_CLICK_MULTI);
        // The first 50 entries are kept, so the last one has delay 49 and x 0.49.
        QCOMPARE(node.click.keyNode.clickNodes.size(), 50);
        QCOMPARE(node.click.keyNode.clickNodes.last().delay, 49);
        QCOMPARE(node.click.keyNode.clickNodes.last().pos, QPointF(0.49, 0.5));
    }

    // A key entered twice answers with the node entered last; buttons and
    // keys have tables of their own.
    void lookups()
    {
        KeyMap map;
        // Key_A appears twice with different positions; the LeftButton click goes into the button
        // table instead of the key table.
        parse(map, json(withNodes({click("Key_A", 0.1, 0.1), click("Key_A", 0.2, 0.2), click("LeftButton", 0.3, 0.3)})));
        QCOMPARE(map.nodeForKey(Qt::Key_A).click.keyNode.pos, QPointF(0.2, 0.2));
        QCOMPARE(map.nodeForButton(Qt::LeftButton).click.keyNode.pos, QPointF(0.3, 0.3));
        // A node bound to a button records AT_MOUSE as its action type.
        QCOMPARE(map.nodeForButton(Qt::LeftButton).click.keyNode.type, KeyMap::AT_MOUSE);
        QCOMPARE(map.nodeForKey(Qt::LeftButton).type, KeyMap::KMT_INVALID); // 1 is no key
        // Key and button codes are looked up in separate tables, so the code of Key_A finds
        // nothing among the buttons.
        QCOMPARE(map.nodeForButton(Qt::Key_A).type, KeyMap::KMT_INVALID);
        QCOMPARE(map.nodeForKey(Qt::Key_B).type, KeyMap::KMT_INVALID);
    }

    // Integer members are truncated toward zero and held within 32 bits.
    void integerMembers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("stored");
        // Fractions are truncated toward zero: 4.9 gives 4 and -4.9 gives -4.
        QTest::newRow("positive fraction") << 4.9 << 4;
        QTest::newRow("negative fraction") << -4.9 << -4;
        // Values beyond 32 bits are clamped to the int limits instead of wrapping.
        QTest::newRow("huge") << 1e300 << std::numeric_limits<int>::max();
        QTest::newRow("huge negative") << -1e300 << std::numeric_limits<int>::min();
    }

    void integerMembers()
    {
        QFETCH(double, value);
        QFETCH(int, stored);
        KeyMap map;
        // The same value feeds both an androidKey and a click delay, so both integer members go
        // through the same rule.
        parse(map, json(withNodes({QJsonObject{{"type", "KMT_ANDROID_KEY"}, {"key", "Key_K"}, {"androidKey", value}},
                                   QJsonObject{{"type", "KMT_CLICK_MULTI"}, {"key", "Key_M"},
                                               {"clickNodes", QJsonArray{QJsonObject{{"delay", value}, {"pos", pt(0, 0)}}}}}})));
        QCOMPARE(map.nodeForKey(Qt::Key_K).click.keyNode.androidKey, stored);
        QCOMPARE(map.nodeForKey(Qt::Key_M).click.keyNode.clickNodes.first().delay, stored);
    }

    // The two example maps load whole, with every member where it belongs.
    void exampleMaps()
    {
        KeyMap driving;
        QStringList lines = fixedLines(parse(driving, exampleMap("driving.json")));
        QCOMPARE(lines, QStringList{UPDATED});
        // driving.json gives seven nodes and no mouse-move node, and its steering wheel is the
        // first node.
        QCOMPARE(driving.nodes().size(), 7);
        QVERIFY(!driving.hasMouseMove());
        QCOMPARE(driving.steerWheelIndex(), 0);
        const KeyMap::KeyMapNode &wheel = driving.nodeForKey(Qt::Key_S);
        QCOMPARE(wheel.type, KeyMap::KMT_STEER_WHEEL);
        QCOMPARE(wheel.steerWheel.centerPos, QPointF(0.2, 0.7));
        QCOMPARE(wheel.steerWheel.left.key, int(Qt::Key_A));
        QCOMPARE(wheel.steerWheel.right.key, int(Qt::Key_D));
        QCOMPARE(wheel.steerWheel.up.key, int(Qt::Key_W));
        QCOMPARE(wheel.steerWheel.down.key, int(Qt::Key_S));
        // Each direction has its own extendOffset; here up is 0.2 and left is 0.1.
        QCOMPARE(wheel.steerWheel.up.extendOffset, 0.2);
        QCOMPARE(wheel.steerWheel.left.extendOffset, 0.1);
        // Comparing addresses shows that each wheel direction key finds the very same node object;
        // Key_S, the down key, found it above.
        QCOMPARE(&driving.nodeForKey(Qt::Key_A), &wheel);
        const KeyMap::KeyMapNode &drag = driving.nodeForKey(Qt::Key_C);
        QCOMPARE(drag.type, KeyMap::KMT_DRAG);
        QCOMPARE(drag.click.keyNode.pos, QPointF(0.5, 0.8));
        QCOMPARE(drag.click.keyNode.extendPos, QPointF(0.5, 0.3));
        QCOMPARE(driving.nodeForKey(Qt::Key_Escape).click.keyNode.androidKey, 4);
        QCOMPARE(driving.nodeForKey(Qt::Key_Shift).type, KeyMap::KMT_CLICK_TWICE);
        QVERIFY(driving.nodeForKey(Qt::Key_M).click.switchMap);
        QVERIFY(!driving.nodeForKey(Qt::Key_Space).click.switchMap);

        KeyMap shooter;
        lines = fixedLines(parse(shooter, exampleMap("shooter.json")));
        QCOMPARE(lines, QStringList{UPDATED});
        QVERIFY(shooter.hasMouseMove());
        // The mouse-move node of shooter.json sits first in nodes().
        QCOMPARE(shooter.nodes().first().type, KeyMap::KMT_MOUSE_MOVE);
        const auto &mm = shooter.mouseMoveNode().mouseMove;
        QCOMPARE(mm.startPos, QPointF(0.6, 0.5));
        // Both ratios are given in the file, so neither one is derived.
        QCOMPARE(mm.speedRatio, QPointF(2.0, 1.5));
        QCOMPARE(mm.smallEyes.type, KeyMap::AT_KEY);
        QCOMPARE(mm.smallEyes.key, int(Qt::Key_Alt));
        QCOMPARE(mm.smallEyes.pos, QPointF(0.8, 0.4));
        // The small-eyes key is not a binding of its own.
        QCOMPARE(shooter.nodeForKey(Qt::Key_Alt).type, KeyMap::KMT_INVALID);
        // The two mouse buttons are bound in the button table to separate positions.
        QCOMPARE(shooter.nodeForButton(Qt::RightButton).click.keyNode.pos, QPointF(0.9, 0.35));
        QCOMPARE(shooter.nodeForButton(Qt::LeftButton).click.keyNode.pos, QPointF(0.85, 0.6));
    }
};

QTEST_GUILESS_MAIN(TestKeyMap)
#include "tst_keymap.moc"
