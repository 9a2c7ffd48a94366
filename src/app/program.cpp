#include "program.h"

#include <QApplication>

#include <iostream>
#include <optional>
#include <string>

#include "GUI.h"
#include "run_log.h"

int run_talvenir(int argc, char* argv[], const synthesis::ClientConfig& config)
{
    // The log comes first: every later step, the window's included, writes to it.
    if (const std::optional<std::string> failure = run_log::open()) {
        std::cerr << "Talvenir: 无法打开运行日志 " << run_log::file_name << "：" << *failure << '\n';
        return 1;
    }
    run_log::start_banner();

    QApplication application(argc, argv);
    MainUi window(config);
    window.show();
    const int code = application.exec();

    run_log::end_banner();
    // A composition still running finishes its files and records; no dialog is shown any more.
    window.wait_for_job();
    return code;
}
