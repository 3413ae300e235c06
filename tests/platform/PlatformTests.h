#pragma once
// Test classes of the platform layer that share one executable (and its Application).

int runWindowMessageTests(int argc, char** argv);
int runNestedWaitTests(int argc, char** argv);
int runIniFileTests(int argc, char** argv);
int runFileReplaceTests(int argc, char** argv);
int runRetryOnEintrTests(int argc, char** argv);
int runSegmentGaugeTests(int argc, char** argv);
int runDialogsTests(int argc, char** argv);
int runApplicationTests(int argc, char** argv);
int runAppVersionTests(int argc, char** argv);
