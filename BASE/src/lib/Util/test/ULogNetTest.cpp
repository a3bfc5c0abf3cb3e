// The collector link: client set-up, datagram layout, link marks and the
// failure path of a send.
#include "ULogTestFixture.h"

namespace {

// Plays the collector with a local UDP listener, so each test can look at the exact datagrams the
// logger sends. A datagram is an 80-byte header, padded with NUL, followed by the text.
class ULogNetTest : public ULogFixture {
protected:
    UdpListener mColl;

    void mOpenClient()
    {
        // Logging uses the global m_netFd, and set-up only returns the descriptor, so it has to be
        // stored here before a line can go out on the link.
        m_netFd = uLogNetEstablishClient("127.0.0.1", mColl.port(), "ZOVE", 0);
        ASSERT_GE(m_netFd, 0);
    }

    // Going through c_str() ends the string at the first NUL and drops the padding; the cut at 80
    // keeps body text out.
    static std::string sHeader(const std::string& dgram) { return dgram.substr(0, 80).c_str(); }
    // A datagram of exactly 80 bytes gives an empty body, while a shorter one makes substr throw.
    static std::string sBody(const std::string& dgram) { return dgram.substr(80); }
};

TEST_F(ULogNetTest, LinkOpensWritesAndClosesWithMarks)
{
    mOpenClient();
    // The first line on a new link is marked O, later ones W, and the closing notice C; the test
    // follows one link through these marks.
    g_logLev = LOG_FILE | LOG_NET | LOG_INFO;

    uLogGen(LOG_INFO, "Src", 1, "first");
    std::string d = mColl.recv();
    ASSERT_GT(d.size(), 80u);
    EXPECT_EQ(sHeader(d), "ZOVE_0 O");
    EXPECT_EQ(d[79], '\0');
    EXPECT_EQ(sBody(d), "09:41:07.5031 0 (Src           ,    1) INF NET first\n");
    // FILE is set too, but while the link is up the collector takes the line and the file is not
    // even created.
    EXPECT_FALSE(sExists(g_destFile));

    uLogGen(LOG_INFO, "Src", 2, "second");
    d = mColl.recv();
    EXPECT_EQ(sHeader(d), "ZOVE_0 W");
    EXPECT_EQ(sBody(d), "09:41:07.5031 0 (Src           ,    2) INF NET second\n");

    char err[ULOG_SET_ERR_SIZE];
    EXPECT_EQ(uLogSet("-NET", err), uTrue);
    d = mColl.recv();  // its cmd line, still on the link
    EXPECT_EQ(sHeader(d), "ZOVE_0 W");
    EXPECT_NE(sBody(d).find("WAR NET uLogSet() cmd   :: -NET\n"), std::string::npos);
    d = mColl.recv();  // the close notice, sent by the OLD line
    // The close notice is a bare header without text.
    EXPECT_EQ(d.size(), 80u);
    EXPECT_EQ(sHeader(d), "ZOVE_0 C");
    EXPECT_EQ(mColl.recv(50), "");
    std::string file = sRead(g_destFile);
    // 0x103 is INFO 0x100, NET 0x2 and FILE 0x1; clearing NET leaves 0x101. Both summary lines are
    // in the file because the link is closed by then.
    EXPECT_NE(file.find("WAR uLogSet() done   : OLD logLev=0x00000103"), std::string::npos);
    EXPECT_NE(file.find("WAR uLogSet() done   : NEW logLev=0x00000101"), std::string::npos);
    EXPECT_EQ(file.find("NET"), std::string::npos);
    EXPECT_EQ(bLogNetFlag, uFalse);

    g_logLev |= LOG_NET;  // a new link starts with 'O' again
    uLogGen(LOG_INFO, "Src", 3, "again");
    EXPECT_EQ(sHeader(mColl.recv()), "ZOVE_0 O");
}

TEST_F(ULogNetTest, WithoutACollectorSocketLinesGoToTheFile)
{
    g_logLev = LOG_FILE;
    // The result is not stored, so m_netFd stays negative as it would without a collector.
    EXPECT_EQ(uLogNetEstablishClient("", mColl.port(), "ZOVE", 0), -1);
    ASSERT_LT(m_netFd, 0);
    // The failed set-up logged its own errors; removing the file leaves only the next line to
    // check.
    unlink(g_destFile);

    g_logLev = LOG_FILE | LOG_NET | LOG_INFO;
    EXPECT_EQ(uLogGen(LOG_INFO, "Src", 1, "kept"), 1);
    EXPECT_EQ(bLogNetFlag, uFalse);
    std::string file = sRead(g_destFile);
    EXPECT_NE(file.find(") INF kept\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("NET"), std::string::npos);

    // Once the socket exists the collector takes the lines instead.
    mOpenClient();
    unlink(g_destFile);
    uLogGen(LOG_INFO, "Src", 2, "sent");
    EXPECT_EQ(sHeader(mColl.recv()), "ZOVE_0 O");
    EXPECT_FALSE(sExists(g_destFile));
}

TEST_F(ULogNetTest, TerminalCopyCarriesNetTooWhileLinked)
{
    mOpenClient();
    // The WARN bit is not set, yet the line below is still written.
    g_logLev = LOG_NET | LOG_TTY;
    StdoutCapture out(mPath("stdout"));
    uLogGen(LOG_WARN, "Src", 1, "x");
    EXPECT_EQ(out.text(), "09:41:07.5031 0 (Src           ,    1) WAR NET x\n");
    EXPECT_EQ(sBody(mColl.recv()), "09:41:07.5031 0 (Src           ,    1) WAR NET x\n");
}

TEST_F(ULogNetTest, RawSendsWhateverNetSays)
{
    mOpenClient();
    g_logLev = LOG_FILE;
    EXPECT_EQ(uLogRaw("RAWHDR", "abc %d", 5), 1);
    std::string d = mColl.recv();
    // 80 header bytes plus the 5 of "abc 5". The file gets the same text without header, time
    // stamp or newline.
    EXPECT_EQ(d.size(), 85u);
    EXPECT_EQ(sHeader(d), "RAWHDR");
    EXPECT_EQ(sBody(d), "abc 5");
    EXPECT_EQ(sRead(g_destFile), "abc 5");

    EXPECT_EQ(uLogRaw(std::string(200, 'h').c_str(), "t"), 1);
    // 200 characters are cut to 79, which leaves the last header byte for the NUL.
    EXPECT_EQ(sHeader(mColl.recv()), std::string(79, 'h'));
}

TEST_F(ULogNetTest, NetLineOpensTheClientAndCountsOnItsOwn)
{
    // No client is opened beforehand: uLogNet has to do that itself from this address and port.
    snprintf(g_destAddr, sizeof(g_destAddr), "127.0.0.1");
    m_portNum = mColl.port();
    m_seqNo = 40;
    EXPECT_EQ(uLogNet("HDR", "hello %s", "there"), 1);
    ASSERT_GE(m_netFd, 0);
    std::string d = mColl.recv();
    EXPECT_EQ(sHeader(d), "HDR");
    std::string body = sBody(d);
    // The starting number is read, not assumed, because only the step to the next line matters.
    // m_seqNo must stay at 40, since these lines have a counter of their own.
    unsigned    first = 0;
    ASSERT_EQ(sscanf(body.c_str(), "[%u] ", &first), 1);
    EXPECT_EQ(body.substr(body.find("] ") + 2), "0305 09:41:07.5031 ZOVE 0 hello there\n");

    uLogNet("HDR", "x");
    unsigned second = 0;
    ASSERT_EQ(sscanf(sBody(mColl.recv()).c_str(), "[%u] ", &second), 1);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(m_seqNo, 40u);
}

TEST_F(ULogNetTest, ClientAddresses)
{
    // A numeric address needs no reverse name.
    int fd = uLogNetEstablishUdpClient("127.0.0.2", 6000);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(m_serverUdpAddr.sin_addr.s_addr, inet_addr("127.0.0.2"));
    EXPECT_EQ(ntohs(m_serverUdpAddr.sin_port), 6000);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    close(fd);

    fd = uLogNetEstablishClient("localhost", 6001, "ZOVE", 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(m_serverUdpAddr.sin_addr.s_addr, inet_addr("127.0.0.1"));
    close(fd);

    // A failed client keeps the earlier peer and says why in the log.
    g_logLev = LOG_FILE;
    EXPECT_EQ(uLogNetEstablishClient("", 6002, "ZOVE", 0), -1);
    // Still the port of the localhost client above, not 6002.
    EXPECT_EQ(ntohs(m_serverUdpAddr.sin_port), 6001);
    std::string file = sRead(g_destFile);
    EXPECT_NE(file.find("(ULogNet       , "), std::string::npos);
    // The brackets quote the host name that was looked up, which is empty here.
    EXPECT_NE(file.find("CRI ERROR [] gethostbyname : ["), std::string::npos);
    EXPECT_NE(file.find("CRI ERROR uLogNetEstablishUdpClient\n"), std::string::npos);
}

TEST_F(ULogNetTest, FailedSendLogsWithNetClearedAndDropsTheLink)
{
    // Port 0 cannot be sent to: every send fails.
    m_netFd = uLogNetEstablishClient("127.0.0.1", 0, "ZOVE", 0);
    // Opening the client succeeds even with port 0; the error shows up only at sendto, as 22,
    // which is EINVAL on Linux.
    ASSERT_GE(m_netFd, 0);
    g_logLev = LOG_FILE;
    EXPECT_EQ(uLogNetWriteMsg(m_netFd, "abc", 3), -1);
    EXPECT_NE(sRead(g_destFile).find(") MIN ERROR uLogNetWriteMsg sendto(22:"), std::string::npos);

    unlink(g_destFile);
    g_logLev = LOG_FILE | LOG_NET | LOG_INFO;
    EXPECT_EQ(uLogGen(LOG_INFO, "S", 1, "lost"), 1);
    // NET is back in the level although the failure report was written without it; reporting over
    // the same link would only have failed again.
    EXPECT_EQ(g_logLev, LOG_FILE | LOG_NET | LOG_INFO);
    EXPECT_EQ(bLogNetFlag, uFalse);
    std::string file = sRead(g_destFile);
    EXPECT_NE(file.find("MIN ERROR uLogNetWriteMsg sendto("), std::string::npos);
    EXPECT_EQ(file.find("NET"), std::string::npos);
    // The file holds the report of the failed send, not the line that was being sent.
    EXPECT_EQ(file.find("lost"), std::string::npos);
}

} // namespace
