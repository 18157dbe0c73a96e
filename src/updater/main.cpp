// TAVcFW32: the interactive console updater.
#include "updater/updater.h"

int main(int argc, char** argv) { return tav::updater::RunUpdater(argc, argv); }
