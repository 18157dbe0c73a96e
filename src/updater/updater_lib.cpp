// Updater sources other than main.cpp go beside this file.
