// The start-up benchmark's yardstick: a bare Qt main window of the program's size.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(960, 700);
    window.show();
    return application.exec();
}
