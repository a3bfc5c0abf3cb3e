// System V shared segments, the three-semaphore set used as a cross-process
// lock, and the scheduling class of the process. Every failure is logged
// under APP and returns USYSV_FAIL (uSetSchedPri: uFalse).
#pragma once

#include <sys/types.h>

#include "BASE/Com/ComType.h"

constexpr xi32 USYSV_FAIL = -1000;

// Permission bits of every segment and semaphore set this node creates:
// the setting JQ_IPC_MODE (octal, permission bits only), read once, else
// owner and group alone. Segments may hold secrets (the configuration
// store's passwords) and every reader trusts what they say.
constexpr int USYSV_DEFAULT_MODE = 0660;
int           uSysVMode();

// Upper bound of the set's process counter (semaphore 1); a new set starts
// there and every member lowers it by one.
constexpr int IPC_SEM_MAXPROC_NUM = 1000;

// --- Segments ---------------------------------------------------------------

// Id of an existing segment of key, else USYSV_FAIL; never logs.
xi32 uShmIsExist(key_t key);
// Creates a new segment exclusively and locks it in memory; no attach.
xi32 uShmCreate(key_t key, xsize_t size);
// Marks the segment for removal; 0 or USYSV_FAIL.
xi32 uShmDelete(xi32 id);
// Finds or creates the segment, locks it and attaches it anywhere. *ptr is
// null unless the call succeeds.
xi32 uShmOpen(key_t key, xsize_t size, void** ptr);
// As uShmOpen, but a missing key fails.
xi32 uShmAttach(key_t key, xsize_t size, void** ptr);
// Finds the segment, whose size must then be exactly size (*isReuse uTrue),
// or creates it (*isReuse uFalse); locks and attaches it.
xi32 uShmOpenBySize(key_t key, xsize_t size, void** ptr, Boolean* isReuse);
// With baseAddr: attaches the existing segment at exactly that address,
// replacing any mapping there (not locked). Without: as uShmOpen.
xi32 uShmOpenByAddr(key_t key, xsize_t size, void** ptr, void* baseAddr);
// Detaches; 0 or USYSV_FAIL.
xi32 uShmClose(void* ptr);

// --- Semaphore set ----------------------------------------------------------
// Semaphore 0: the lock value; 1: process counter (IPC_SEM_MAXPROC_NUM when
// nobody is joined); 2: create lock. Joins and locks carry SEM_UNDO, so a
// process that dies gives its share and its lock back.

// Creates or joins the set of key; initVal is used only for a new set.
// Key 0 and -1 are refused silently.
xi32 uSemCreate(key_t key, xi32 initVal);
// Joins an existing set. Key 0 and -1 are refused silently.
xi32 uSemOpen(key_t key);
// Takes (waits for) / gives back semaphore 0. 0 or USYSV_FAIL.
xi32 uSemLock(xi32 id);
xi32 uSemUnlock(xi32 id);
// Leaves the set; the last member removes it. 0 or USYSV_FAIL.
xi32 uSemClose(xi32 id);
// Removes the set at once. 0 or USYSV_FAIL.
xi32 uSemDelete(xi32 id);

// --- Scheduling -------------------------------------------------------------

// 0 keeps the current policy.
enum uSchedAlgorithmType : xui32 {
    USCHED_SCHED_FIFO  = 1,
    USCHED_SHCED_RR    = 2,
    USCHED_SCHED_BATCH = 3,
    USCHED_SCHED_OTHER = 4,
};

// pid 0 is the calling process; priority is 0 (lowest) or -20 (highest - 1
// for FIFO and RR, and a nice increment of -20 for the calling process).
Boolean uSetSchedPri(pid_t pid, uSchedAlgorithmType type, xi32 priority);
