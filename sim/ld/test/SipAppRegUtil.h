// What the registrar's end-to-end tests share: the users file of
// sip-test-app --reg, SIPp's runs of the reg_*.xml scenarios (one UE
// each: SIPp takes one set of credentials a run), their answers, and the
// search for secrets in everything a run left.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SipAppNode.h"

namespace regnode {

constexpr int  kUsers = 17; // one more than the tests' pools hold
constexpr char kRoute[] = "<sip:orig@scscf.ims.test;lr>";
// The GRUU key the registrar runs with: the node's store has none.
constexpr char kGruuKey[] = "zoveGruuKey";

inline std::string md5Hex(const std::string& s)
{
    std::string out;
    if (utRunCmd("printf '%s' '" + s + "' | md5sum", &out) != 0 || out.size() < 32)
        return "";
    return out.substr(0, 32);
}

// ue<N>@ims.test for N from 1: an MD5 password (odd N) or its HA1 (even
// N), public identities sip:ue<N>@ims.test and tel:+1555000<N>; and an AKA
// user SIPp never plays. In the folder "in" of the run, which the search
// for secrets leaves out.
struct Users {
    std::string              dir, file;
    std::vector<std::string> secrets;

    static std::string password(int n) { return "Zq8-pw" + std::to_string(n) + "-k3y"; }

    std::string qop; // the MD5 users' challenges offer it when not empty

    bool write(const std::string& runDir, int n)
    {
        dir = runDir + "/in";
        file = dir + "/users.txt";
        std::filesystem::create_directories(dir);
        std::ofstream u(file);
        u << "# private identity, digest data, public identities\n";
        for (int i = 1; i <= n; i++) {
            const std::string prid = "ue" + std::to_string(i) + "@ims.test", pw = password(i);
            std::string       secret = "password=" + pw;
            secrets.push_back(pw);
            if (i % 2 == 0) {
                std::string ha1 = md5Hex(prid + ":ims.test:" + pw);
                if (ha1.empty())
                    return false;
                secrets.push_back(ha1);
                secret = "ha1=" + ha1;
            }
            u << "prid=" << prid << " realm=ims.test alg=md5 " << secret << " impu=sip:ue" << i
              << "@ims.test,tel:+1555000" << i << " default=0" << (qop.empty() ? "" : " qop=" + qop) << "\n";
        }
        const std::string xres = "5a3b9c7d1e2f4a6b";
        secrets.push_back(xres);
        u << "prid=aka1@ims.test realm=ims.test alg=aka nonce=bm9uY2Utb2YtYWth xres=" << xres
          << " ik=00112233445566778899aabbccddeeff ck=ffeeddccbbaa99887766554433221100 impu=sip:aka1@ims.test\n";
        secrets.push_back(kGruuKey);
        return u.good();
    }
};

// SIPp's command for one UE (ue<n>, or the name) running a scenario of
// this folder over the transport (u1, t1) with the password, a pause of
// pauseMs where the scenario has one; its messages in DIR/<scenario>-<ue>.msg,
// errors in DIR/<scenario>-<ue>.err.
inline std::string ueName(int n) { return "ue" + std::to_string(n); }
inline std::string runFile(const std::string& dir, const std::string& sc, const std::string& ue, const char* ext)
{
    return dir + "/" + sc + "-" + ue + ext;
}
inline std::vector<std::string> sippArgs(const std::string& sipp, const std::string& dir, const std::string& sc,
                                         const char* transport, const std::string& ue, const std::string& password,
                                         int pauseMs = 0)
{
    return {sipp,      "127.0.0.1:" + std::to_string(sipnode::kSipPort),
            "-sf",     std::string(SIPP_SCENARIO_DIR) + "/" + sc,
            "-t",      transport,
            "-m",      "1",
            "-i",      "127.0.0.1",
            "-key",    "ue",
            ue,        "-au",
            ue + "@ims.test", "-ap",
            password,  "-d",
            std::to_string(pauseMs), "-nostdin",
            "-timeout", "60s",
            "-timeout_error", "-trace_err",
            "-error_file", runFile(dir, sc, ue, ".err"),
            "-trace_msg", "-message_file",
            runFile(dir, sc, ue, ".msg")};
}

// SIPp's exit status once it ended; its lines and errors printed when not 0.
inline int finish(simproc::Proc& s, const std::string& dir)
{
    int rc = s.wait(90000);
    if (rc < 0)
        s.stop(SIGKILL);
    if (rc != 0) {
        for (auto& l : s.lines)
            printf("sipp: %s\n", l.c_str());
        std::string out;
        utRunCmd("cat '" + dir + "'/*.err 2>/dev/null", &out);
        printf("sipp %d, errors:\n%s", rc, out.c_str());
    }
    return rc;
}

inline std::vector<std::string> received(const std::vector<std::string>& msgs)
{
    std::vector<std::string> out;
    for (const std::string& m : msgs)
        if (m.rfind("SIP/2.0 ", 0) == 0)
            out.push_back(m);
    return out;
}

inline std::vector<int> codes(const std::vector<std::string>& rsps)
{
    std::vector<int> out;
    for (const std::string& r : rsps)
        out.push_back(atoi(r.c_str() + 8));
    return out;
}

// No secret of the users in any file the run wrote nor in any line of its
// processes.
inline void expectNoSecret(sipnode::Node& node, const Users& u, const std::vector<simproc::Proc*>& more = {})
{
    std::vector<simproc::Proc*> procs = {&node.ha, &node.ld, &node.ridu, &node.app};
    procs.insert(procs.end(), more.begin(), more.end());
    std::vector<std::pair<std::string, std::string>> texts; // name, text
    for (simproc::Proc* p : procs) {
        p->pump();
        std::string all;
        for (const std::string& l : p->lines)
            all += l + "\n";
        texts.emplace_back("output of pid " + std::to_string(p->pid), all);
    }
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(node.dir)) {
        if (!e.is_regular_file() || e.path().string().rfind(u.dir, 0) == 0)
            continue;
        std::ifstream f(e.path(), std::ios::binary);
        texts.emplace_back(e.path().string(), std::string(std::istreambuf_iterator<char>(f), {}));
        files++;
    }
    EXPECT_GE(files, 3u) << "the logs and SIPp's message files";
    for (const auto& [name, text] : texts)
        for (const std::string& s : u.secrets)
            EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << name;
}

} // namespace regnode
