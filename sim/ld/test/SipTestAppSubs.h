// The subscription mode of sip-test-app (--subs N, beside --reg): the
// subscription manager with a scripted notifier and a subscriber driven
// from stdin.
#pragma once

#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipEntity.h"

namespace subsapp {

// Whether --subs N was given.
bool enabled();
// An option of the mode at argv[*i] (its value taken when it has one):
// 1 taken, 0 not one of the mode, -1 bad value. A --subs without a number
// after it is left to the dialog mode.
int option(int argc, char** argv, int* i);
// After every option: false when the mode's options do not fit together.
bool checkOptions();
// The subscription pool's part of the stack's capacity (instance 0
// creates the segments it opens).
void fillCapa(SipCapaInfo* capa, void* gss);
// The manager on the stack; local is the transport a subscription started
// here leaves by (its remote address set per command). False (with a
// "fail:" line) when it cannot start.
bool start(SipEntity* sip, const SipTpInfo& local, const bool* verbose);
// A console command of the mode; false when it is not one.
bool command(const std::vector<std::string>& w, const std::string& line);
void stop();
// The options for the usage line.
const char* usage();

} // namespace subsapp
