// The window on a real X display: the xcb platform is kept from loading the OpenGL drivers,
// which the window never uses, and the environment that programs started from the window get
// is the user's own again once the window is up.
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <fstream>
#include <string>

#include "GUI.h"
#include "program.h"
#include "run_log.h"
#include "ui_fixture.h"

namespace {

const char* const gl_variable = "QT_XCB_GL_INTEGRATION";

bool mapped(const std::string& part_of_path)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(part_of_path) != std::string::npos)
            return true;
    return false;
}

// What the window saw once it was up; filled by the startup hook.
struct Seen {
    bool window_up = false;
    bool gl_integration_loaded = false;
    bool gl_variable_set = false;
    QByteArray gl_variable;
};
Seen seen;

void look_then_close()
{
    QTimer::singleShot(0, [] {
        MainUi* window = ui_test::the_window();
        seen.window_up = window && window->isVisible();
        // The platform's OpenGL integrations are plugins of this folder; each pulls in the drivers.
        seen.gl_integration_loaded = mapped("/xcbglintegrations/");
        seen.gl_variable_set = qEnvironmentVariableIsSet(gl_variable);
        seen.gl_variable = qgetenv(gl_variable);
        if (window)
            QTest::mouseClick(window->left_close, Qt::LeftButton);
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });  // fail instead of hanging
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(look_then_close)

class ProgramDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void the_window_starts_without_opengl_drivers_data();
    void the_window_starts_without_opengl_drivers();
};

void ProgramDisplayTest::initTestCase()
{
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY"))
        QFAIL("run on the xcb platform under an X server (xvfb-run)");
}

void ProgramDisplayTest::the_window_starts_without_opengl_drivers_data()
{
    // A null value stands for a variable that is not set.
    QTest::addColumn<QByteArray>("users_value");
    QTest::addColumn<QByteArray>("value_once_up");
    QTest::newRow("not set by the user: set for the platform, then taken away") << QByteArray() << QByteArray();
    QTest::newRow("set by the user: left as it is") << QByteArray("none") << QByteArray("none");
}

void ProgramDisplayTest::the_window_starts_without_opengl_drivers()
{
    QFETCH(QByteArray, users_value);
    QFETCH(QByteArray, value_once_up);
    if (!users_value.isNull())
        qputenv(gl_variable, users_value);
    else
        qunsetenv(gl_variable);

    const test_support::TempWorkDir dir;
    ui_test::link_images();
    seen = {};
    char program[] = "talvenir";
    char* argv[] = {program, nullptr};
    int argc = 1;
    QCOMPARE(run_talvenir(argc, argv, synthesis::ClientConfig{}), 0);
    run_log::close();
    qunsetenv(gl_variable);

    QVERIFY(seen.window_up);
    QVERIFY2(!seen.gl_integration_loaded, "no OpenGL integration is loaded for the window");
    QCOMPARE(seen.gl_variable_set, !value_once_up.isNull());
    QCOMPARE(seen.gl_variable, value_once_up);
}

QTEST_APPLESS_MAIN(ProgramDisplayTest)
#include "program_display_test.moc"
