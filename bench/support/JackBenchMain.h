#pragma once
// The main of a benchmark program that plays through the program's own JACK
// driver.

// Runs the benchmarks named on the command line with the built-in driver
// list (the JACK driver beside the program) as the only output family, the
// settings in a folder of the run, and a JACK server name of this run only
// that libjack never starts by itself: the benchmarks start their server.
int runJackDriverBenchmarks(int argc, char** argv);
