// A REGISTER across real sockets: SIPp as the P-CSCF sends it to ld-sim,
// the registration BCSM in this process chooses the S-CSCF by name (the
// routing and User-Authorization answers injected in-process) and forwards
// it through ld-sim to SIPp as the S-CSCF, whose 200 reaches the P-CSCF.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "Bcm/BcmIpc.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveReg.h"
#include "ZoveLdFixture.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;

class RegLdTest : public trtest::LdNodeTest {
protected:
    RegLdTest() : LdNodeTest(BCSM_TYPE_reg, regPICFunc, ZOVE_REG_PIC_NUM, "reg") {}

    void answer(const IpcSent& s) override
    {
        if (s.id == CSCF_rqTran)
            ipc->inject(CSCF_rsTran, tranAnswer(s.as<CSCF_Tran_RQ>()));
        else if (s.id == CSCF_rqCxUserRegStatus)
            injectServerName<CSCF_rqCxUserRegStatusStruct, CSCF_rsCxUserRegStatusStruct>(
                s, CSCF_rsCxUserRegStatus, CSCF_rsCxUserRegStatus_ServerName_present);
    }
};

TEST_F(RegLdTest, RegisterByNameReachesTheScscfAndItsAnswerThePcscf)
{
    simproc::Proc scscf, pcscf;
    ASSERT_TRUE(start(scscf, {"-p", std::to_string(trtest::kLdScscfPort)}, "scscf_register.xml"));
    ASSERT_TRUE(start(pcscf, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "pcscf_register.xml"));
    runBoth(pcscf, "pcscf", scscf, [] { return true; });
    std::vector<IpcSent> r = IpcKit::of(CSCF_nfChargingInfo);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].as<CSCF_ChargingInfo_NF>().mSIPResponse, 200u);
    EXPECT_EQ(store->mTrMgr->mGetHoldEntryNum(), 0u);
}

// The S-CSCF's side as a plain socket: it sees every copy the node sends.
struct Udp {
    int fd = -1;
    Udp() = default;
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;
    ~Udp()
    {
        if (fd >= 0)
            close(fd);
    }
    bool bind(xui16 port)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a = trtest::loopback(port);
        return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    void sendTo(xui16 port, const std::string& text)
    {
        sockaddr_in a = trtest::loopback(port);
        ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)),
                  (ssize_t)text.size());
    }
    std::string recv()
    {
        char    b[65536];
        ssize_t n = ::recv(fd, b, sizeof(b), 0);
        return n > 0 ? std::string(b, (size_t)n) : std::string();
    }
};

// The header lines of a text named name (case as written), in order.
std::vector<std::string> linesOf(const std::string& text, const std::string& name)
{
    std::vector<std::string> out;
    size_t                   p = text.find("\r\n");
    while (p != std::string::npos && p + 2 < text.size()) {
        size_t e = text.find("\r\n", p + 2);
        if (e == std::string::npos || e == p + 2)
            break;
        std::string l = text.substr(p + 2, e - p - 2);
        if (l.compare(0, name.size() + 1, name + ":") == 0)
            out.push_back(l);
        p = e;
    }
    return out;
}

std::string branchOf(const std::string& via)
{
    size_t b = via.find("branch=");
    if (b == std::string::npos)
        return "";
    size_t e = via.find_first_of(";, ", b);
    return via.substr(b + 7, e == std::string::npos ? std::string::npos : e - b - 7);
}

// An S-CSCF that sends the forwarded REGISTER back to the I-CSCF unchanged
// but for its own Via: the I-CSCF answers 482 and sends no second copy,
// also when the looped request comes again; the S-CSCF's 482 to the
// first copy then ends the P-CSCF's transaction.
TEST_F(RegLdTest, ARegisterSentBackIsAnsweredLoopDetectedAndNotForwardedAgain)
{
    Udp scscf;
    ASSERT_TRUE(scscf.bind(trtest::kLdScscfPort));
    simproc::Proc pcscf;
    ASSERT_TRUE(start(pcscf, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "pcscf_register_loop.xml"));
    std::set<std::string> forwarded;   // branches of the REGISTERs the S-CSCF got
    std::string           first;
    int                   loopAnswers = 0;
    size_t                done = 0;
    int                   rc = -1;
    const std::string     loopVia = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(trtest::kLdScscfPort) +
                                ";branch=z9hG4bKloop" + std::to_string(getpid());
    auto sendLoop = [&] {
        size_t sl = first.find("\r\n");
        scscf.sendTo(sipnode::kSipPort, first.substr(0, sl + 2) + loopVia + "\r\n" + first.substr(sl + 2));
    };
    EXPECT_TRUE(loopUntil([&] {
        answerQueries(&done);
        for (std::string m = scscf.recv(); !m.empty(); m = scscf.recv()) {
            if (m.compare(0, 9, "REGISTER ") == 0) {
                std::vector<std::string> v = linesOf(m, "Via");
                if (v.empty())
                    continue;
                forwarded.insert(branchOf(v[0]));
                if (first.empty()) {
                    first = m;
                    sendLoop();
                }
            } else if (m.compare(0, 11, "SIP/2.0 482") == 0 && m.find(branchOf(loopVia)) != std::string::npos) {
                if (++loopAnswers == 1) {
                    sendLoop();   // a retransmission of the looped copy
                    continue;
                }
                if (loopAnswers > 2)
                    continue;
                // The S-CSCF's own answer to the copy it got.
                std::string rsp = "SIP/2.0 482 Loop Detected\r\n";
                for (const char* h : {"Via", "From", "To", "Call-ID", "CSeq"})
                    for (const std::string& l : linesOf(first, h))
                        rsp += l + (strcmp(h, "To") == 0 ? ";tag=sc1" : "") + "\r\n";
                scscf.sendTo(sipnode::kSipPort, rsp + "Content-Length: 0\r\n\r\n");
            }
        }
        if (rc < 0)
            rc = pcscf.wait(0);
        return rc >= 0 && store->mTrMgr->mGetHoldEntryNum() == 0;
    }));
    if (rc < 0)
        pcscf.stop(SIGKILL);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(loopAnswers, 2);
    EXPECT_EQ(forwarded.size(), 1u);
    if (rc != 0)
        for (const std::string& l : pcscf.lines)
            printf("pcscf: %s\n", l.c_str());
}

} // namespace
