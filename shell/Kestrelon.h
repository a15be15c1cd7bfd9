#pragma once

// The program's entry: everything from the application's title to the tray
// menu, without the message loop (tests run it on a private hive).
void ProgramStartup();

// Tells the user of the settings file's troubles (damage kept aside, in use
// by another program, unreadable) in a message box once the loop runs.
void InstallStoreReports();

// Creates the application object, runs ProgramStartup, then the message loop
// until Exit. KESTRELON_QUIT_AFTER_START=1 ends it after the first turn of
// the loop (for start-up measurements).
int ProgramMain(int& argc, char** argv);
