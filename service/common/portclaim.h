// PortClaim: the claim of one port, held by one service object at a time.
//
// The claim is a named mutex per port, shared by every entry on that port in every process.
// A system mutex may be taken again by the thread that owns it, so two objects of one process
// that run on one thread would both get it: the process keeps a table of which PortClaim holds
// each port's mutex, and a claimant of this process meets another's holding as it meets another
// process's (it waits, or is refused).
//
// Each service object owns its PortClaim (made at each open). Its takes and gives-back run on
// the application's thread that owns the mutex; a take that a handler's nested take overlays
// counts, so each give-back matches one take. The process's table is read and written under its
// own lock, which is never held while waiting.
#pragma once

#include <functional>
#include <string>

#include "msync.h"

class MIO;

// The printer's claim prefix. A drawer asks whether the printer's claim is held before it sets
// the printer up, since another's printer may be printing.
extern const wchar_t kPrinterClaimPrefix[];
// The name of the claim of a port: prefix, then "<port type>#<port>".
std::wstring portClaimName(const wchar_t* prefix, const MIO& port);

class PortClaim {
public:
    // name: the mutex's name (the kind's prefix, the port type and number).
    explicit PortClaim(const std::wstring& name);
    // One that is still held is given back here, so that the table names no holder gone.
    ~PortClaim();
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    const std::wstring& name() const { return m_name; }

    // Takes it within timeout ms (-1 without limit), pumping messages while it waits; gives up
    // early once giveUp() answers true (checked after each slice). True when taken: every
    // successful take is given back once with release().
    bool take(int timeout, const std::function<bool()>& giveUp);
    void release();
    // Nobody else holds it now: no other PortClaim of this process, no other process.
    bool isFree();
    // Whether a claim of that name is held by anyone at all, this process included.
    static bool isHeld(const std::wstring& name);

private:
    // The mutex was just taken: the claim is this one's, unless another object of this process
    // holds it (the mutex then came back only because this thread owns it): given back then.
    bool adopt();

    const std::wstring m_name;
    mutil::MMutex m_mutex;
    // How often this claim is taken (the mutex held as often). Application's thread only.
    int m_takes;
};
