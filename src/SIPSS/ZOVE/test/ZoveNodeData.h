// The data the simulated node ships (sim/node/rows.txt) as the data
// handler reads it: every line through the data handler's own column rules,
// and the timer and release-cause rows written into this process's segments
// for a test that runs on them.
#pragma once

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CdhRows.h"
#include "CscfCom/CcFailCodeShm.h"
#include "CscfCom/CcSysParaShm.h"

namespace nodedata {

struct Row {
    const CdhTbl* t;
    CdhRec        rec;
    template <class R>
    const R& as() const
    {
        return *reinterpret_cast<const R*>(rec.b);
    }
};

// The rows of the file at path; false with why at the first line that does
// not read.
inline bool read(const std::string& path, std::vector<Row>& rows, std::string* why)
{
    std::ifstream f(path);
    why->clear();
    if (!f) {
        *why = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int no = 1; std::getline(f, line); no++) {
        const std::string at = path + ":" + std::to_string(no) + ": ";
        Row               r{nullptr, {}};
        const bool        ok = cdhReadRow(line, &r.t, &r.rec, [&](const std::string& col, const std::string& err) {
            if (why->empty())
                *why = at + (col.empty() ? "" : col + ": ") + err;
        });
        if (!ok)
            return false;
        if (r.t == nullptr)
            continue;
        rows.push_back(r);
    }
    return true;
}

// The rows of table name, by the key field.
template <class R, class K>
std::map<long long, R> byKey(const std::vector<Row>& rows, const char* name, K R::*key)
{
    std::map<long long, R> m;
    for (const Row& r : rows)
        if (strcmp(r.t->mName, name) == 0)
            m[(long long)(r.as<R>().*key)] = r.as<R>();
    return m;
}

// Writes the timer and release-cause rows into the segments this process
// attached (cluster 1); false with why at the first one refused.
inline bool load(const std::vector<Row>& rows, std::string* why)
{
    for (const Row& r : rows) {
        const std::string name = r.t->mName;
        CdhRec            rec = r.rec;
        Boolean           ok = uTrue;
        // The data handler writes the rows of cluster 1.
        auto put = [&](auto* row, auto set) {
            row->VCID = 1;
            ok = set(row);
        };
        if (name == "R_CSCF_TIMER_INFO")
            put(reinterpret_cast<R_CSCF_TIMER_INFO*>(rec.b), cscfDHSetTimerInfo);
        else if (name == "R_CSCF_FAIL_CODE")
            put(reinterpret_cast<R_CSCF_FAIL_CODE*>(rec.b), cscfDHSetFailCode);
        else if (name == "R_CSCF_Q850_CAUSE")
            put(reinterpret_cast<R_CSCF_Q850_CAUSE*>(rec.b), cscfDHSetQ850Cause);
        else if (name == "R_CSCF_SIP_STATUS_CODE")
            put(reinterpret_cast<R_CSCF_SIP_STATUS_CODE*>(rec.b), cscfDHSetSipStatusCode);
        if (ok != uTrue) {
            *why = name + " " + cdhKeyText(*r.t, r.rec.b) + ": " + errorData.string;
            return false;
        }
    }
    return true;
}

} // namespace nodedata
