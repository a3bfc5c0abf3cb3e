// Datagram sockets of the log collector link.
#pragma once

#include <netinet/in.h>

// The UDP peer: set by the client, used by every send.
extern sockaddr_in m_serverUdpAddr;

// Datagram socket of the given family, non-blocking, SO_REUSEADDR set.
// -1 (after a CRIT line) on failure; nothing stays open then.
int uLogNetOpenSocket(int family);

// UDP client towards the collector at pServerAddr (name or numeric address)
// and serverPort; sets m_serverUdpAddr. The socket, or -1.
int uLogNetEstablishUdpClient(const char* pServerAddr, int serverPort);
// The same with one more CRIT line on failure; pBlkName and instId unused.
int uLogNetEstablishClient(const char* pServerAddr, int serverPort,
                           const char* pBlkName, int instId);

// One datagram of bufLen bytes to m_serverUdpAddr. The count, or -1 when
// less went out (then a MIN line is written with NET cleared for it).
int uLogNetWriteMsg(int fd, const char* pBuf, int bufLen);
