// task_report.cpp with the console linked (the name says so to the build).
#include "task_report.cpp"
