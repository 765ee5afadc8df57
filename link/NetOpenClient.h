#pragma once

#include <string>
#include <sys/types.h>

// The helper that keeps the adapter socket for programs without CAP_NET_RAW
// (see NetOpenRelay.h for what it relays).

// Where quorvantix-netopen is looked for: beside the running executable, then
// in the installed helper folder. Empty when neither holds one.
std::string NetOpenHelperPath();

// Starts the helper at helperPath (that path only, empty environment) for the
// named interface, with one end of a SOCK_SEQPACKET socketpair as descriptor
// 3, and waits for it to say it relays. Returns the program's end of the
// channel (close-on-exec) with pid set, or -1: reason then holds the helper's
// own sentence, or stays empty when no helper could be run. The helper ends
// when the channel closes or the calling thread ends.
int StartNetOpenHelper(const std::string& helperPath, const std::string& name, pid_t& pid,
                       std::string& reason);

// Closes the channel and waits for the helper to end (killing it when it
// does not within a second).
void StopNetOpenHelper(int channel, pid_t pid);
