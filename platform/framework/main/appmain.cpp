// The program's entry: the framework's start.
#include "afxwin.h"

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
