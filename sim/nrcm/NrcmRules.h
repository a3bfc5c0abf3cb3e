// The number-routing stand-in's table: one rule per line, the first rule
// that takes a request answers it. Rules and their answers are laid out
// when the table is read, so answering copies prepared records only.
#pragma once

#include <string>
#include <vector>

#include "MSG/MSG_FORMAT_NRCM.h"

namespace nrcm {

// What a request asks, told from its kind and, for kind 9, its fields.
enum Cls : xui8 { C_roam, C_capa, C_trust, C_route, C_unavail, C_transit, C_mrf, C_other };
const char* clsName(Cls c);
Cls         clsOf(const CSCF_Tran_RQ& rq);
// The capability step a selection asks for: 0 (first selection) is step 1.
inline xui32 stepOf(const CSCF_Tran_RQ& rq)
{
    return rq.mSCapaPriority == 0 ? 1 : rq.mSCapaPriority;
}

enum Type : xui8 { R_roam, R_trust, R_capa, R_route, R_unavail, R_transit, R_mrf, R_fail, R_silent };

struct Rule {
    Type        type = R_fail;
    std::string glob;        // identity the rule matches; capa: the S-CSCF domain
    bool        yes = false; // allow, trusted
    // fail and silent: a kind number, or a class when cls is not C_other
    xi32 kind = 0;
    Cls  cls = C_other;
    xui32 step = 0;
    bool               anyMan = true; // capa without man=
    std::vector<xi32>  man;
    bool               routeTo = false; // ogt= or routeto= given
    T_domainAddr       ogt{};
    bool               fails = false; // deny, fail
    bool               hasFc = false; // fc= given: carried by any verdict
    xi32               fc = FC_routing_fail;
    xc8                str[sizeof(CSCF_Tran_RS::mFailStr)] = {};
    bool               chgCd = false, chgTo = false, chgCg = false, paid = false;
    T_addrInfo         cd{}, to{}, cg{}, pai{};
};

// One table line split in words; false with why for a malformed rule.
bool parseRule(const std::vector<std::string>& w, Rule* r, std::string* why);
// The rule's word, for the lines that say which rule answered.
const char* typeName(Type t);

// Whether r takes rq (of class c).
bool takes(const Rule& r, const CSCF_Tran_RQ& rq, Cls c);

// The answer of r (null: no rule took it) to rq, written over the zeroed rs.
void answer(const Rule* r, const CSCF_Tran_RQ& rq, Cls c, CSCF_Tran_RS* rs);

} // namespace nrcm
