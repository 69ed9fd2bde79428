/*
 * Checks how templates, the most recent plan and splitter states go through PlanStorage into
 * QSettings and come back. The settings paths and names are set once, and the store is then
 * emptied before each test, so a test starts without entries left by the one before. Segments are
 * compared as the text describe makes of them, such as "on[0,2)'warm up' off[2,5)", which covers
 * state, bounds and note in one comparison. The JSON and name tests call PlanStorage with plain
 * values, while the others save first and read back.
 */
#include "PlanStorage.h"
#include "TimelineTestSupport.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace TimelineTest;

class PlanStorageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void templateJsonKeepsLengthsAndNotes();
    void templateSegments_data();
    void templateSegments();
    void storableNames_data();
    void storableNames();
    void templatesSavedListedAndLoaded();
    void refusedNameStoresNothing();
    void recentPlanRoundTrip();
    void splitterStates();

private:
    // Deleted with its contents when the test object is destroyed, so the directory outlives all
    // test functions.
    QTemporaryDir m_dir;
};

void PlanStorageTest::initTestCase()
{
    // A failure in initTestCase keeps Qt Test from running the test functions, so none runs
    // against a directory that could not be made.
    QVERIFY(m_dir.isValid());
    // A default-constructed QSettings takes its location from these two names, so they must be set
    // before init() creates the first one.
    QCoreApplication::setOrganizationName(QStringLiteral("HalvoUSBHub"));
    QCoreApplication::setApplicationName(QStringLiteral("halvoHub"));
    // setPath does not affect QSettings objects that already exist, so both formats are set before
    // any is created.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
}

void PlanStorageTest::init()
{
    // Runs before each test function and each data row. The exact name lists and the "nothing
    // stored yet" checks below depend on it.
    QSettings().clear();
}

void PlanStorageTest::templateJsonKeepsLengthsAndNotes()
{
    const QByteArray json = PlanStorage::templateJson({on(0, 2, "warm up"), off(2, 5)});
    // Starts are not written, only lengths: off(2, 5) becomes duration 3. The bytes are compared
    // whole, so key order and the lack of spaces count too.
    QCOMPARE(json, QByteArray(R"([{"duration":2,"note":"warm up","state":1},{"duration":3,"note":"","state":0}])"));
    // Reading adds the lengths up again: 0 + 2 = 2 ends the first segment and 2 + 3 = 5 the
    // second.
    QCOMPARE(describe(PlanStorage::templateSegments(json, 0.1)), QStringLiteral("on[0,2)'warm up' off[2,5)"));
}

void PlanStorageTest::templateSegments_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("minDuration");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("readable");

    QTest::newRow("laid end to end from 0")
        << QByteArray(R"([{"state":0,"duration":1.5},{"state":1,"duration":2}])") << 0.1
        << "off[0,1.5) on[1.5,3.5)" << true;
    // With a minimum of 0.5, the lengths 0 and -4 both become 0.5, giving the bounds 0, 0.5 and 1.
    // The length 1 is above the minimum and stays, so the last segment ends at 2.
    QTest::newRow("zero and negative lengths take the minimum")
        << QByteArray(R"([{"state":1,"duration":0},{"state":0,"duration":-4},{"state":1,"duration":1}])")
        << 0.5 << "on[0,0.5) off[0.5,1) on[1,2)" << true;
    // JSON true is not the number 1, so it reads as off, just like 2.
    QTest::newRow("only 1 is on") << QByteArray(R"([{"state":true,"duration":1},{"state":2,"duration":1}])")
                                  << 0.1 << "off[0,1) off[1,2)" << true;
    // A missing state reads as off and a missing duration as the minimum.
    QTest::newRow("missing keys") << QByteArray(R"([{}])") << 0.1 << "off[0,0.1)" << true;
    // Saved from a track without segments.
    QTest::newRow("empty template") << QByteArray("[]") << 0.1 << "" << true;
    // Valid JSON, but the outermost value must be an array. The result is as empty as for "[]", so
    // only the flag tells the two apart.
    QTest::newRow("not an array") << QByteArray(R"({"state":1,"duration":1})") << 0.1 << "" << false;
    QTest::newRow("not JSON") << QByteArray("[{\"state\":1,") << 0.1 << "" << false;
}

void PlanStorageTest::templateSegments()
{
    QFETCH(QByteArray, json);
    QFETCH(double, minDuration);
    QFETCH(QString, expected);
    QFETCH(bool, readable);
    // Called without the flag first: leaving it out must not change the result.
    QCOMPARE(describe(PlanStorage::templateSegments(json, minDuration)), expected);
    // Starts as the opposite of what is expected, so the comparison passes only if the call writes
    // the flag.
    bool ok = !readable;
    QCOMPARE(describe(PlanStorage::templateSegments(json, minDuration, &ok)), expected);
    QCOMPARE(ok, readable);
}

void PlanStorageTest::storableNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("storable");

    QTest::newRow("plain") << "Burn-in 2" << true;
    QTest::newRow("chinese") << "设备冷启动" << true;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("empty") << "" << false;
    // Blanks alone count as no name, though a blank inside a name, as in "Burn-in 2", is fine.
    QTest::newRow("blanks") << "   " << false;
}

void PlanStorageTest::storableNames()
{
    QFETCH(QString, name);
    QFETCH(bool, storable);
    QCOMPARE(PlanStorage::isStorableTemplateName(name), storable);
}

void PlanStorageTest::templatesSavedListedAndLoaded()
{
    QVERIFY(PlanStorage::saveUserTemplate(QStringLiteral("Cycle A"), {on(0, 2), off(2, 3)}));
    QVERIFY(PlanStorage::saveUserTemplate(QStringLiteral("冷启动 B"), {off(0, 1)}));
    // Saving again under a name replaces that template.
    QVERIFY(PlanStorage::saveUserTemplate(QStringLiteral("Cycle A"), {on(0, 4)}));

    QStringList names = PlanStorage::userTemplateNames();
    // Sorted so that the comparison does not depend on the order in which the store lists its
    // groups.
    names.sort();
    QCOMPARE(names, (QStringList{"Cycle A", "冷启动 B"}));
    QCOMPARE(describe(PlanStorage::loadUserTemplate(QStringLiteral("Cycle A"), 0.1)), QStringLiteral("on[0,4)"));
    QCOMPARE(describe(PlanStorage::loadUserTemplate(QStringLiteral("冷启动 B"), 0.1)), QStringLiteral("off[0,1)"));
    // Names are matched with their case, so "cycle a" does not find "Cycle A".
    QVERIFY(PlanStorage::loadUserTemplate(QStringLiteral("cycle a"), 0.1).isEmpty());

    // A name that is not stored cannot be read; a template of no segments can.
    bool ok = true;
    QVERIFY(PlanStorage::loadUserTemplate(QStringLiteral("cycle a"), 0.1, &ok).isEmpty());
    QVERIFY(!ok);
    QVERIFY(PlanStorage::saveUserTemplate(QStringLiteral("Empty"), {}));
    // The flag is still false from the failed read above, so true afterwards must come from this
    // call.
    QVERIFY(PlanStorage::loadUserTemplate(QStringLiteral("Empty"), 0.1, &ok).isEmpty());
    QVERIFY(ok);
    QVERIFY(!PlanStorage::loadUserTemplate(QStringLiteral("Cycle A"), 0.1, &ok).isEmpty());
    QVERIFY(ok);

    // In the store, under the group the name gives.
    QSettings settings;
    // Reads the raw key, which pins the stored layout. Duration 4 comes from the second save of
    // "Cycle A", not from the first with its on(0, 2).
    QCOMPARE(settings.value(QStringLiteral("timeline/userTemplates/Cycle A/segments")).toByteArray(),
             QByteArray(R"([{"duration":4,"note":"","state":1}])"));
}

void PlanStorageTest::refusedNameStoresNothing()
{
    // Stored as given, "Plans/Night" would become the template "Plans" holding
    // a group "Night", and "A\B" the group "A" on Windows.
    QVERIFY(PlanStorage::saveUserTemplate(QStringLiteral("Plans"), {on(0, 1)}));
    QVERIFY(!PlanStorage::saveUserTemplate(QStringLiteral("Plans/Night"), {off(0, 2)}));
    QVERIFY(!PlanStorage::saveUserTemplate(QStringLiteral("A\\B"), {off(0, 2)}));
    QCOMPARE(PlanStorage::userTemplateNames(), QStringList{"Plans"});
    QCOMPARE(describe(PlanStorage::loadUserTemplate(QStringLiteral("Plans"), 0.1)), QStringLiteral("on[0,1)"));
    QSettings settings;
    settings.beginGroup(QStringLiteral("timeline/userTemplates/Plans"));
    // The name list would not show a nested group, so the inside of "Plans" is looked at as well.
    QVERIFY(settings.childGroups().isEmpty());
}

void PlanStorageTest::recentPlanRoundTrip()
{
    QCOMPARE(PlanStorage::recentPlan().name, QString());
    QVERIFY(PlanStorage::recentPlan().channels.isEmpty());

    PlanStorage::saveRecentPlan({QStringLiteral("分级通电"), QStringLiteral("StaggeredPower"), false, {0, 3}});
    const PlanStorage::RecentPlan recent = PlanStorage::recentPlan();
    QCOMPARE(recent.name, QStringLiteral("分级通电"));
    QCOMPARE(recent.id, QStringLiteral("StaggeredPower"));
    QCOMPARE(recent.userPlan, false);
    QCOMPARE(recent.channels, (QList<int>{0, 3}));

    // A shorter channel list than before: a 3 left over from {0, 3} would show up here.
    PlanStorage::saveRecentPlan({QStringLiteral("Mine"), QStringLiteral("Mine"), true, {1}});
    QCOMPARE(PlanStorage::recentPlan().userPlan, true);
    QCOMPARE(PlanStorage::recentPlan().channels, QList<int>{1});
}

void PlanStorageTest::splitterStates()
{
    QVERIFY(PlanStorage::splitterState(PlanStorage::RailSplitterKey).isEmpty());
    // The size is given because the data starts with a zero byte. Without it, QByteArray would
    // stop there and be empty.
    PlanStorage::saveSplitterState(PlanStorage::RailSplitterKey, QByteArray("\x00\x01rail", 6));
    PlanStorage::saveSplitterState(PlanStorage::WorkbenchSplitterKey, QByteArray("bench"));
    // Read only after both saves, so keys that overwrote each other would be noticed.
    QCOMPARE(PlanStorage::splitterState(PlanStorage::RailSplitterKey), QByteArray("\x00\x01rail", 6));
    QCOMPARE(PlanStorage::splitterState(PlanStorage::WorkbenchSplitterKey), QByteArray("bench"));
}

// Creates a QCoreApplication only, so the test needs no display.
QTEST_GUILESS_MAIN(PlanStorageTest)
#include "tst_planstorage.moc"
