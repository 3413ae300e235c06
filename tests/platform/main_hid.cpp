// The HID controllers: the common part and the hidapi one.
#include <QApplication>

int runHidControllerTests(int argc, char** argv);
int runHidapiControllerTests(int argc, char** argv);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    failed += runHidControllerTests(argc, argv) != 0;
    failed += runHidapiControllerTests(argc, argv) != 0;
    return failed;
}
