// HTTP Digest computations (RFC 2617; AKA variants of RFC 3310): HA1, HA2
// and the response, each as 32 lower-case hexadecimal characters and a NUL.
// A pointer with length 0 may be null; a non-zero length needs a pointer.
#pragma once

#include "BASE/Com/ComType.h"

// Numbers are part of the interface: callers map their own digest
// enumerations onto these explicitly, never by cast.
enum SecDigestAlgo : xi32 {
    secDigestAlgo_MD5           = 1,
    secDigestAlgo_MD5_SESS      = 2,
    secDigestAlgo_AKAv1_MD5     = 3,
    secDigestAlgo_AKAv1_MD5_SESS = 4,
};

enum SecDigestQoP : xi32 {
    secDigestQoP_none     = 1,   // RFC 2069 form
    secDigestQoP_auth     = 2,
    secDigestQoP_auth_int = 3,
};

typedef xc8 SecDigestHashHex[33];

struct SecDigestCalHA1_IN {
    SecDigestAlgo algo;
    xc8*  userName;
    xui32 userNameLen;
    xc8*  realm;
    xui32 realmLen;
    xc8*  passwd;      // for AKAv1 the 8 raw bytes of RES
    xui32 passwdLen;
    xc8*  nonce;       // -sess algorithms only
    xui32 nonceLen;
    xc8*  cnonce;      // -sess algorithms only
    xui32 cnonceLen;
};

struct SecDigestCalHA2_IN {
    SecDigestAlgo algo;   // plays no part in HA2
    SecDigestQoP  qop;
    xc8*  method;
    xui32 methodLen;
    xc8*  uri;
    xui32 uriLen;
    xc8*  body;           // auth-int only
    xui32 bodyLen;
};

struct SecDigestCal_IN {
    SecDigestAlgo    algo;   // used only in the trace
    SecDigestQoP     qop;
    SecDigestHashHex ha1;
    SecDigestHashHex ha2;
    xc8*  nonce;
    xui32 nonceLen;
    xc8   nonceCnt[9];       // 8 characters and a NUL
    xc8*  cnonce;
    xui32 cnonceLen;
};

// Each writes 33 bytes to out on success only.
Boolean secDigestCalHA1(SecDigestCalHA1_IN* in, char* out);
Boolean secDigestCalHA2(SecDigestCalHA2_IN* in, char* out);
Boolean secDigestCal(SecDigestCal_IN* in, char* out);

// 16 bytes of hash as 32 hexadecimal characters and a NUL.
void secDigestCvtHex(char* hash, char* hex, Boolean toCapital);

// Unknown values print "unknown[%08x]" into a static buffer (not reentrant).
xc8* secDigestAlgo2Str(SecDigestAlgo algo);
xc8* secDigestQoP2Str(SecDigestQoP qop);
