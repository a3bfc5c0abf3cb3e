// Collector side of the network log: UDP and Unix-domain datagram servers,
// the Unix-domain client and the receive.
#pragma once

#include <sys/un.h>

#include "BASE/Util/ULogNet.h"

// Unix-domain peer of a client: always the server path once a client exists.
extern sockaddr_un m_serverUdnAddr;

// UDP server bound to every local address at serverPort; the socket or -1.
// Empties m_serverUdpAddr first.
int uLogNetEstablishUdpServer(int serverPort);
// The same with one more CRIT line on failure; pServerAddr is unused.
int uLogNetEstablishServer(const char* pServerAddr, int serverPort);
// Unix-domain server at "/tmp/netl_server.udm" (unlinked first).
int uLogNetEstablishUdnServer();
// Unix-domain client bound at "/tmp/netl_<blk>_<inst>.udm" (unlinked first);
// sets m_serverUdnAddr. pServerAddr and serverPort are unused.
int uLogNetEstablishUdnClient(const char* pServerAddr, int serverPort, const char* pBlkName,
                              int instId);

// One datagram of at most bufLen bytes; its sender becomes m_serverUdpAddr,
// so a following uLogNetWriteMsg answers it. The count, or -1.
int uLogNetReadMsg(int fd, char* pBuf, int bufLen);
