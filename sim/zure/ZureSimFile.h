// The configuration description read by the stand-in: one record per line,
// a kind and key=value fields, turned into the segment's records.
#pragma once

#include <string>
#include <vector>

#include "CFS/SCDM/Scfg/CfgSHMMng.h"

struct ZureConfig {
    std::vector<HostInfo>   hosts;
    std::vector<SubsysInfo> subsys;
    std::vector<BlkInfo>    blocks;
    std::vector<BlkSts>     instances;
    std::vector<ShmKeyInfo> shmKeys;
    std::vector<SemKeyInfo> semKeys;
    std::vector<SysParam>   params;
    std::vector<LinkSet>    linkSets;
    std::vector<VServInfo>  vservers;
    std::vector<VClusInfo>  vclusters;
    std::vector<VClusIP>    vclusIps;
    std::vector<BFProc>     bfps;
    std::vector<BIInfo>     biis;
    bool                    loadingComplete = false;
    xui64                   signature = 0;
};

// Reads the whole file and derives each host's block, instance and
// subsystem lists. false with "FILE:LINE: reason" (or the file's own
// failure) in *err.
bool zureReadConfig(const char* path, ZureConfig* cfg, std::string* err);

// Whether a parameter's value is shown masked.
