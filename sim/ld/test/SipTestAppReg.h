// The registrar mode of sip-test-app (--reg): the registration core with a
// scripted S-CSCF user read from a users file.
#pragma once

#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsType.h"

// What the program's modes share (SipTestApp.cpp).
namespace testapp {
// The start line, printable characters only.
std::string startLine(const xc8* text, xui32 len);
// An enumerator's name without its type's prefix.
const char* bare(const char* name);
const char* protName(SipProtocol p);
// ADDR:PORT, an IPv6 address in brackets.
std::string addrText(const SipAddress& a);
// ADDR:PORT (an IPv6 address in brackets or not) into a numeric host and a
// port other than 0; false when it is not one.
bool parseAddr(const std::string& s, std::string* host, xui16* port);
SipAddress sipAddr(const std::string& host, xui16 port);
} // namespace testapp

namespace regapp {

// Whether --reg was given.
bool enabled();
// An option of the mode at argv[*i] (its value taken when it has one):
// 1 taken, 0 not one of the mode, -1 bad value.
int option(int argc, char** argv, int* i);
// After every option: false when the mode's options do not fit together.
bool checkOptions();
// The binding pool's part of the stack's capacity.
void fillCapa(SipCapaInfo* capa, void* gss);
// --scscf: the S-CSCF's SIP capacity over every table of capa, as instance
// 0 and creator (after the modes' own parts).
bool scscf();
void scscfCapa(SipCapaInfo* capa);
// --scscf: an accepted subscription to the registrations of aor, added to
// its subscription context.
void scscfSubscribed(const std::string& aor, SipSubsId id);
// The core on the stack; false (with a "fail:" line) when it cannot start.
bool start(SipEntity* sip, int cluster, const bool* verbose);
// A console command of the mode; false when it is not one.
bool command(const std::vector<std::string>& w, const std::string& line);
void stop();
// The options for the usage line.
const char* usage();

} // namespace regapp
