// One executable for the platform helpers; it runs with our own Application object so that
// its error handling can be tested.
#include "PlatformTests.h"

#include "platform/Application.h"

int main(int argc, char** argv)
{
    Application app(argc, argv);
    int failed = 0;
    for (auto run : {runWindowMessageTests, runNestedWaitTests, runIniFileTests, runFileReplaceTests, runRetryOnEintrTests,
                     runSegmentGaugeTests, runDialogsTests, runApplicationTests, runAppVersionTests})
        failed += run(argc, argv) != 0;
    return failed;
}
