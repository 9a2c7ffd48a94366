// The "生成字幕" check box on real widgets: off at first, remembered in the program's preferences
// (not in voice_data.json), and a composition with it on leaves the subtitles beside the audio.
#include <QCheckBox>
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "GUI.h"
#include "srt_reader.h"
#include "ui_fixture.h"

using ui_test::JobFixture;

class SubtitlesOptionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void off_at_first_then_remembered();
    void a_composition_with_it_on_leaves_the_subtitles_data();
    void a_composition_with_it_on_leaves_the_subtitles();

private:
    QTemporaryDir preferences_dir;
};

namespace {

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const std::string& name : test_support::file_names(folder))
        files.push_back(folder / name);
    return files;
}

}  // namespace

// The preferences of this run only, never the user's own.
void SubtitlesOptionTest::initTestCase()
{
    QVERIFY(preferences_dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences_dir.path());
    QSettings(QStringLiteral("Talvenir"), QStringLiteral("Talvenir")).clear();
}

void SubtitlesOptionTest::off_at_first_then_remembered()
{
    {
        JobFixture fixture;
        QVERIFY(!fixture.window.compose_subtitles_check->isChecked());
        QTest::mouseClick(fixture.window.compose_subtitles_check, Qt::LeftButton);
        QVERIFY(fixture.window.compose_subtitles_check->isChecked());
    }
    {
        JobFixture fixture;
        QVERIFY(fixture.window.compose_subtitles_check->isChecked());
        fixture.window.compose_subtitles_check->setChecked(false);
    }
    JobFixture fixture;
    QVERIFY(!fixture.window.compose_subtitles_check->isChecked());
}

void SubtitlesOptionTest::a_composition_with_it_on_leaves_the_subtitles_data()
{
    QTest::addColumn<bool>("checked");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void SubtitlesOptionTest::a_composition_with_it_on_leaves_the_subtitles()
{
    QFETCH(bool, checked);
    JobFixture fixture;
    fixture.fill_form(QStringLiteral("demo-appkey"), QStringLiteral("demo-token"),
                      QStringLiteral("今天天气很好。我们去公园散步吧！"));
    fixture.window.right_bar_widget_voice_input->setCurrentText(QStringLiteral("艾媛(商用)"));
    fixture.window.compose_subtitles_check->setChecked(checked);
    fixture.compose_and_wait();

    const std::vector<std::filesystem::path> files = files_in(fixture.path() / "audioFiles");
    QCOMPARE(files.size(), std::size_t{checked ? 2u : 1u});
    QCOMPARE(files.front().extension().string(), std::string(".mp3"));
    QCOMPARE(fixture.dialogs.texts().size(), 1);
    QCOMPARE(fixture.dialogs.texts().front().contains(QStringLiteral("字幕文件：")), checked);
    if (checked) {
        QCOMPARE(files.back().stem(), files.front().stem());
        QCOMPARE(files.back().extension().string(), std::string(".srt"));
        const auto cues = srt_testing::read_srt(test_support::read_file(files.back()));
        QVERIFY(cues.has_value());
        QCOMPARE(cues->size(), std::size_t{2});
    }
    // The settings file keeps its six members.
    const auto settings = nlohmann::json::parse(test_support::read_file(fixture.path() / "voice_data.json"));
    QCOMPARE(settings.size(), std::size_t{6});
    fixture.window.compose_subtitles_check->setChecked(false);
}

QTEST_MAIN(SubtitlesOptionTest)
#include "subtitles_option_test.moc"
