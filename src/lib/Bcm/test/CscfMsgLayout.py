#!/usr/bin/env python3
"""The message bodies between the CSCF processes and their sibling blocks,
described with nothing but their byte format (little-endian, offsets as the
layout tables give them, padding written out).

  CscfMsgLayout.py layout             one line per record: "NAME size N",
                                      then "NAME.field offset" per field
  CscfMsgLayout.py decode NAME FILE [NAME FILE ...]
                                      per record "== NAME", then the record
                                      in FILE, one "field=value" line per
                                      field in order

Field kinds: a struct letter (B H I Q unsigned, i q signed), "sN" a text of
N bytes read up to its NUL, "xN" padding, "oN" bytes laid out elsewhere
(shown as "N bytes of 0xHH" when all equal), "@NAME" a record below.
A third element repeats the field (an array)."""
import struct
import sys

TEXT128 = "s128"

RECORDS = {
    # Sub-records.
    "AS_TRC_CALL_ID": [("mask", "I"), ("callKey", "I"), ("callTime", "Q")],
    "CcTrcJobs": [("JobID", "I", 10), ("mSubsId", TEXT128)],
    "T_addrInfo": [("mUserInfo", "s64"), ("mDomain", "s64"), ("mPhoneContext", "s64")],
    "T_domainAddr": [("mDomain", "s64"), ("mIsTrust", "i"), ("mIP", "s64"), ("mIPVer", "i"), ("mPort", "H"),
                     ("pad", "x2"), ("mProto", "i")],
    "T_capaInfo": [("mManCapaCnt", "I"), ("mOptCapaCnt", "I"), ("mManCapa", "i", 8), ("mOptCapa", "i", 8),
                   ("mServerNameCnt", "I"), ("mServerName", TEXT128, 10)],
    "CscfChrgAddr": [("mPriEvtChrgFnc", TEXT128), ("mSecEvtChrgFnc", TEXT128), ("mPriChrgCollFnc", TEXT128),
                     ("mSecChrgCollFnc", TEXT128)],
    "SipAuthInfo": [("mPrid", TEXT128), ("mRealm", TEXT128), ("mAlg", "i"), ("mQopCnt", "B"), ("pad", "x3"),
                    ("mQop", "i", 2), ("u", "o164")],
    "SipHost": [("mType", "i"), ("mValue", "s65"), ("pad", "x3")],
    "SipAddress": [("mHost", "@SipHost"), ("mPort", "H"), ("pad", "x2")],
    "timeval": [("tv_sec", "q"), ("tv_usec", "q")],
    "ChargingVectorInfo": [("mOrigIOI", TEXT128), ("mTermIOI", TEXT128), ("mICID", TEXT128), ("mGCID", TEXT128),
                           ("mGGSN", TEXT128), ("mCha", "s16")],
    "ChargingFnInfo": [("mActCCF", TEXT128), ("mStdCCF", TEXT128), ("mActECF", TEXT128), ("mStdECF", TEXT128)],
    "ServerCapInfo": [("mCapInfo", "@T_capaInfo"), ("mServerNameNum", "I"), ("mServerName", TEXT128, 3)],
    "ASInfo": [("mAsURI", TEXT128), ("mASServiceInfo", TEXT128), ("mAsCalledURINum", "I"),
               ("mAsCalledURI", TEXT128, 2)],
    "SipStatGenValue": [("mReceived", "I"), ("mSent", "I"), ("mDecodingFail", "I"), ("mSendFail", "I"),
                        ("mRetransR", "I"), ("mRetransS", "I")],
    "SipStatValue": [("mGeneral", "@SipStatGenValue"), ("mReceived", "I", 18 * 54), ("mSent", "I", 18 * 54),
                     ("mClsReceived", "I", 18 * 6), ("mClsSent", "I", 18 * 6)],

    # Cx bodies.
    "CSCF_rqCxUserRegStatusStruct": [
        ("mDomainID", "I"), ("pad", "x4"), ("mCallID", "Q"), ("mPUID", TEXT128), ("mVNID", TEXT128),
        ("mPRID", TEXT128), ("mAuthorType", "i"), ("bit_mask", "I"), ("mUEIP", TEXT128),
        ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rsCxUserRegStatusStruct": [
        ("mCallID", "Q"), ("mResult", "i"), ("mFailCode", "i"), ("bit_mask", "I"), ("mServerCapa", "@T_capaInfo"),
        ("mServerName", TEXT128), ("mHSSName", TEXT128), ("mWildIMPU", TEXT128), ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rqCxRegNotifyStruct": [
        ("mDomainID", "I"), ("pad", "x4"), ("mCallID", "Q"), ("mAssignType", "i"), ("mUserDataAvail", "i"),
        ("mServerName", TEXT128), ("mPUID", TEXT128), ("bit_mask", "I"), ("mPRID", TEXT128), ("mHSSName", TEXT128),
        ("mWildPSI", TEXT128), ("mWildIMPU", TEXT128), ("mRestorInfo", "o3716"), ("mMultiRegiInd", "i"),
        ("pad", "x4"), ("mTrcJob", "@AS_TRC_CALL_ID"), ("mPridRestoration", "I"), ("pad", "x4")],
    "CSCF_rsCxRegNotifyStruct": [
        ("mCallID", "Q"), ("mResult", "i"), ("mFailCode", "i"), ("mProfile", "o6352"), ("mChrgAddr", "@CscfChrgAddr"),
        ("bit_mask", "I"), ("mPRID", TEXT128), ("mAssocURICnt", "I"), ("mAssocURI", TEXT128, 16),
        ("mRestorInfoCnt", "I"), ("mRestorInfo", "o3716", 5), ("mAssocRegiURICnt", "I"),
        ("mAssocRegiURI", TEXT128, 16), ("pad", "x4"), ("mTrcJob", "@AS_TRC_CALL_ID"), ("mPridRestoration", "I"),
        ("pad", "x4")],
    "CSCF_rqCxDeRegNotifyStruct": [
        ("mDomainID", "I"), ("pad", "x4"), ("mCallID", "Q"), ("mAssignType", "i"), ("mServerName", TEXT128),
        ("mPUIDCnt", "I"), ("mPUID", TEXT128, 16), ("bit_mask", "I"), ("mPRID", TEXT128), ("mHSSName", TEXT128),
        ("mWildPSI", TEXT128), ("mWildIMPU", TEXT128), ("pad", "x4"), ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rsCxDeRegNotifyStruct": [
        ("mCallID", "Q"), ("mResult", "i"), ("mFailCode", "i"), ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rqCxNetworkDeregStruct": [
        ("mTrsID", "i"), ("mPUIDCnt", "I"), ("mPUID", TEXT128, 16), ("mPRID", TEXT128), ("mDeregReason", "i"),
        ("mAssocURICnt", "I"), ("mAssocURI", TEXT128, 16), ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rsCxNetworkDeregStruct": [
        ("mTrsID", "i"), ("mResult", "i"), ("mFailCode", "i"), ("mAssocURICnt", "I"), ("mAssocURI", TEXT128, 16),
        ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rqCxUserLocationStruct": [
        ("mDomainID", "I"), ("pad", "x4"), ("mCallID", "Q"), ("mPUID", TEXT128), ("mIsOriginating", "i"),
        ("mAuthorType", "i"), ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rsCxUserLocationStruct": [
        ("mCallID", "Q"), ("mResult", "i"), ("mFailCode", "i"), ("bit_mask", "I"), ("mServerName", TEXT128),
        ("mServerCapa", "@T_capaInfo"), ("mWildPSI", TEXT128), ("mWildIMPU", TEXT128), ("mTrcJob", "@CcTrcJobs")],
    "CSCF_rqCxUserProfileUpdateStruct": [
        ("mTrsID", "i"), ("mPRID", TEXT128), ("mServerName", TEXT128), ("bit_mask", "I"), ("mProfile", "o6352"),
        ("mChrgAddr", "@CscfChrgAddr"), ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rsCxUserProfileUpdateStruct": [
        ("mTrsID", "i"), ("mResult", "i"), ("mFailCode", "i"), ("pad", "x4"), ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rqCxAuthenticationStruct": [
        ("mDomainID", "I"), ("pad", "x4"), ("mCallID", "Q"), ("mPUID", TEXT128), ("mPRID", TEXT128),
        ("mAuthData.mDigestAlg", "i"), ("mServerName", TEXT128), ("mMethod", TEXT128), ("bit_mask", "I"),
        ("mHSSName", TEXT128), ("mWildIMPU", TEXT128), ("mAuts", "s32"), ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rsCxAuthenticationStruct": [
        ("mCallID", "Q"), ("mResult", "i"), ("mFailCode", "i"), ("mPUID", TEXT128), ("mPRID", TEXT128),
        ("mNumberAuthItem", "i"), ("mAuthData", "@SipAuthInfo", 5), ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rqCxOamDeRegStruct": [
        ("mTrsId", "I"), ("mPUID", TEXT128), ("mPRID", TEXT128), ("pad", "x4"), ("mTrcJob", "@AS_TRC_CALL_ID")],
    "CSCF_rsCxOamDeRegStruct": [
        ("mTrsId", "I"), ("mResult", "i"), ("mFailCode", "i"), ("pad", "x4"), ("mTrcJob", "@AS_TRC_CALL_ID")],

    # Data handlers, statistics and call release.
    "CSCF_nfRelCallType": [("mCallId", "Q")],
    "CSCF_nfShmInfoType": [("mSysParaType", "i")],
    "CSCF_SipStat_RS": [("mSipStat", "@SipStatValue")],

    # Routing and domain status.
    "CSCF_Tran_RQ": [
        ("mCallID", "Q"), ("mSubID", "I"), ("mSysType", "i"), ("mBcsmDir", "i"), ("mNrcReq", "i"),
        ("mCdAddr", "@T_addrInfo"), ("mToAddr", "@T_addrInfo"), ("mCgAddr", "@T_addrInfo"),
        ("mTrcJob", "@AS_TRC_CALL_ID"), ("mVisitedNetworkID", "s64"), ("mServiceRouteDomain", "s64"),
        ("mServiceRouteIP", "s64"), ("mServiceRouteIPVer", "i"), ("mServiceRoutePort", "H"), ("pad", "x2"),
        ("mServiceRouteProto", "i"), ("mSubsAddr_for_LIR", "@T_addrInfo"), ("mServerName_from_LIR", "s64"),
        ("mUnavailHSS", "i"), ("mApplicationServer", "s64"), ("mOrig_IOI", "s64"), ("mTerm_IOI", "s64"),
        ("mIncAddr", "@T_domainAddr"), ("mCapaInfo", "@T_capaInfo"), ("mSCapaPriority", "I"),
        ("mPAssertedID", "@T_addrInfo"), ("mPAssertedService", "s64"), ("mRoutingNum", "s32"),
        ("mReserved", "I", 64)],
    "CSCF_Tran_RS": [
        ("mCallID", "Q"), ("mSubID", "I"), ("mSysType", "i"), ("mBcsmDir", "i"), ("mNrcRequested", "i"),
        ("mTodoNrc", "i"), ("mCdAddr", "@T_addrInfo"), ("mToAddr", "@T_addrInfo"), ("mCgAddr", "@T_addrInfo"),
        ("mEmergencyCallFlag", "i"), ("mRoamingCallFlag", "i"), ("mChgFlag", "i"), ("mChgToFlag", "i"),
        ("mChgCgFlag", "i"), ("mChgCdAddr", "@T_addrInfo"), ("mChgToAddr", "@T_addrInfo"),
        ("mChgCgAddr", "@T_addrInfo"), ("mTrcJob", "@AS_TRC_CALL_ID"), ("mIncAddr", "@T_domainAddr"),
        ("mOgtAddr", "@T_domainAddr"), ("mTrfAddr", "@T_domainAddr"), ("mSCapaPriority", "I"), ("mExistPSI", "i"),
        ("mApplicationServerInfo", "s64"), ("mServiceInfo", "s64"), ("mNeedToReport_mIncAddr", "i"),
        ("mNeedToReport_mOgtAddr", "i"), ("mPAssertedIDChgFlag", "i"), ("mPAssertedID", "@T_addrInfo"),
        ("mCIC", "s32"), ("mFailCode", "i"), ("mQ850Cause", "i"), ("mSipStatusCode", "i"), ("mFailStr", TEXT128),
        ("mAnnID", "s16")],
    "CSCF_TcpDomSts_RQ": [
        ("mTR_IDX", "Q"), ("mIPVer", "i"), ("mIP", "s64"), ("mPort", "H"), ("pad", "x2"), ("mSts", "i"),
        ("mSysIpcAddr", "I")],
    "CSCF_TcpDomSts_RS": [
        ("mTR_IDX", "Q"), ("mIPVer", "i"), ("mIP", "s64"), ("mPort", "H"), ("pad", "x2"), ("mResult", "i"),
        ("mSts", "i"), ("mSysIpcAddr", "I"), ("pad", "x4")],

    # Charging record.
    "CSCF_ChargingInfo_NF": [
        ("mCallTicketType", "i"), ("mVClustId", "B"), ("pad", "x1"), ("mSystemId", "H"), ("mInstId", "B"),
        ("pad", "x3"), ("mCdrLoc", "i"), ("mIncomingEntIP", "@SipAddress"), ("mOutgoingEntIP", "@SipAddress"),
        ("mCallLogType", "i"), ("pad", "x4"), ("mCtxId", "Q"), ("mCallDir", "i"), ("mUEType", "i"),
        ("mRxCallingPartyNum", TEXT128), ("mTxCallingPartyNum", TEXT128), ("mRxCalledPartyNum", TEXT128),
        ("mTxCalledPartyNum", TEXT128), ("mTrsTime", "@timeval", 2), ("mCallTime", "@timeval", 5),
        ("mDisconnectReason", "i"), ("mCauseType", "i"), ("mQ850Cause", "i"), ("mFailCode", "i"),
        ("mSipStatusCode", "i"), ("mPCRFRejectCode", "I"), ("mSIPMethod", "s10"), ("pad", "x2"),
        ("mSIPResponse", "I"), ("mEvent", "s20"), ("mExpires", "I"), ("mContentType", "s32"),
        ("mContentLength", "I"), ("mContentDisposition", "s32"), ("mReqUri", TEXT128),
        ("mUserSessionID", TEXT128), ("mFrom", TEXT128), ("mTo", TEXT128), ("mContact", "s64"),
        ("mPZQUEIP", "s64"), ("mCallingPAssertedIDNum", "I"), ("mCallingPAssertedID", TEXT128, 2),
        ("mCalledPAssertedIDNum", "I"), ("mCalledPAssertedID", TEXT128, 2), ("mPAssociatedURINum", "I"),
        ("mPAssociatedURI", TEXT128, 3), ("mPAccessNetworkInfo", TEXT128), ("mAcceptContact", TEXT128),
        ("mSdpMediaType", "i"), ("mSdp", "s4096"), ("mCvInfo", "@ChargingVectorInfo"),
        ("mChrgFnInfo", "@ChargingFnInfo"), ("mScInfo", "@ServerCapInfo"), ("mAsInfoNum", "I"),
        ("mAsInfo", "@ASInfo", 4), ("mTrcJob", "@AS_TRC_CALL_ID")],

    # Announcement player.
    "CSCF_PA_PlayAnn": [("mCallID", "Q"), ("mFC", "i"), ("mIsTrc", "i"), ("mTrcJobs", "@AS_TRC_CALL_ID")],
    "CSCF_PA_CancelAnn": [("mCallID", "Q"), ("mPaID", "Q")],
    "CSCF_PA_SessEstablished": [("mCallID", "Q"), ("mPaID", "Q"), ("mSDP", "s4096")],
    "CSCF_PA_OperComplete": [("mCallID", "Q"), ("mResult", "i"), ("pad", "x4")],
}


def kind_size(kind):
    if kind[0] == "@":
        return record_size(kind[1:])
    if kind[0] in "sxo":
        return int(kind[1:])
    return struct.calcsize("<" + kind)


def record_size(name):
    return sum(kind_size(f[1]) * (f[2] if len(f) > 2 else 1) for f in RECORDS[name])


def fields(name):
    """(field, kind, count, offset) in order."""
    at = 0
    for f in RECORDS[name]:
        count = f[2] if len(f) > 2 else 1
        yield f[0], f[1], count, at
        at += kind_size(f[1]) * count


def decode(name, buf, base, prefix, out):
    for field, kind, count, off in fields(name):
        if kind[0] == "x":
            continue
        size = kind_size(kind)
        for i in range(count):
            label = prefix + field + ("[%d]" % i if count > 1 else "")
            at = base + off + i * size
            if kind[0] == "@":
                decode(kind[1:], buf, at, label + ".", out)
            elif kind[0] == "s":
                raw = buf[at:at + size]
                out.append("%s=%s" % (label, raw.split(b"\0", 1)[0].decode("latin-1")))
            elif kind[0] == "o":
                raw = buf[at:at + size]
                shown = "%d bytes of 0x%02x" % (size, raw[0]) if raw == raw[:1] * size else "mixed"
                out.append("%s=%s" % (label, shown))
            else:
                out.append("%s=%d" % (label, struct.unpack_from("<" + kind, buf, at)[0]))


def ctx_main(doc, mine, bits, widths=None):
    """A context description's command line: "layout" prints the records of
    mine, "bits" the flag words of bits (names from bit 0 on; ("/", n) skips
    to bit n) and the field widths of widths."""
    if len(sys.argv) == 2 and sys.argv[1] == "layout":
        for name in mine:
            print("%s size %d" % (name, record_size(name)))
            for field, kind, _, off in fields(name):
                if kind[0] != "x":
                    print("%s.%s %d" % (name, field, off))
        return 0
    if len(sys.argv) == 2 and sys.argv[1] == "bits":
        for word, names in bits.items():
            bit = 0
            for n in names:
                if isinstance(n, tuple):
                    bit = n[1]
                    continue
                print("%s.%s bit %d" % (word, n, bit))
                bit += 1
        for field, width in (widths or {}).items():
            print("%s width %d" % (field, width))
        return 0
    print(doc)
    return 2


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "layout":
        for name in RECORDS:
            print("%s size %d" % (name, record_size(name)))
            for field, kind, _, off in fields(name):
                if kind[0] != "x":
                    print("%s.%s %d" % (name, field, off))
        return 0
    if len(sys.argv) >= 4 and len(sys.argv) % 2 == 0 and sys.argv[1] == "decode":
        for name, path in zip(sys.argv[2::2], sys.argv[3::2]):
            with open(path, "rb") as f:
                buf = f.read()
            print("== " + name)
            if len(buf) != record_size(name):
                print("file holds %d bytes, %s %d" % (len(buf), name, record_size(name)))
                continue
            out = []
            decode(name, buf, 0, "", out)
            print("\n".join(out))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
