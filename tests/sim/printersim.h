// The simulated printer of the tests.
//
//   printersim::Printer printer("ZEB-M21");            // the engine: state, scripting, recording
//   printersim::TcpServer tcp(printer, 3);             // serves it on 127.0.0.3:9100
//   printersim::SerialPty com(printer, 4);             // and on \\.\COM4 (a pty under Wine)
//   ... the code under test initialises the printer ...
//   printer.waitForCommand("GS a 0F", 5000);
//   EXPECT_THAT(printer.commandNames(), Contains("ESC @"));
//   printer.change([](Condition& c) { c.coverOpen = true; });   // sends a status block
//
// One Printer may be served by several transports at once; an answer goes back on the line the
// request came from, status blocks and send() go to every line.
#pragma once

#include "status.h"
#include "tokenizer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace printersim {

using Clock = std::chrono::steady_clock;

// A piece the printer sent: at is when the line's send of it returned, the bytes handed to the
// host's side whole (until then, when it was taken to be sent).
struct Chunk {
    Clock::time_point at;
    Bytes bytes;
    unsigned long long serial = 0;
};

// The cash drawer on the printer's kick-out connector. A pulse (ESC p m t1 t2) on its connector
// opens it: the connector level (Condition::drawerPin) goes to the open level. An open drawer
// stays open until closed by hand (setDrawerOpen) or, with autoCloseMs 0 or more, by itself that
// long after the pulse.
struct DrawerSetup {
    int connector = 0;        // the m of ESC p that fires it (its low bit: 0 pin 2, 1 pin 5)
    bool openPinHigh = false; // the level of an open drawer; false: open reads as a clear bit
    int autoCloseMs = -1;     // -1: stays open
};

// What the printer does on a command, on top of its own answer: the moment a status request
// arrives is the moment a test may want the cover to open, noise to arrive on the line or the
// answer to come late.
struct CommandHook {
    // Applied to the condition before the answer (a change that shows sends a block first).
    std::function<void(Condition&)> change;
    // Sent on the command's line before the answer, at once.
    Bytes strayBefore;
    // Every answer and block the command makes goes out this much later.
    int answerDelayMs = 0;
    // Applied to the condition this long after the answer went out (a change that shows sends
    // its block then): a cover that opens while the host still reads the answer.
    std::function<void(Condition&)> changeAfterAnswer;
    int changeAfterAnswerMs = 0;
    // Only the next such command; otherwise every one until clearCommandHooks.
    bool once = true;
};

// One connection or serial line to the host: what the printer still has to send on it.
struct Line {
    struct Out {
        Clock::time_point due;
        Bytes bytes;
        // Instead of bytes: a change of the condition made when it falls due.
        std::function<void(Condition&)> change;
    };
    std::deque<Out> outbox;  // guarded by the printer's lock
    // False for a line that carries no automatic status blocks in its data (USB: the library
    // hands the status out by itself). Set before the line is attached.
    bool statusBlocks = true;
};

class Printer {
public:
    explicit Printer(const std::string& modelKey);
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    const Model& model() const { return model_; }
    Family family() const { return model_.family; }

    // --- The printer's condition -----------------------------------------------------------
    Condition condition() const;
    // A change that shows in the family's status block sends a block while automatic status
    // is on (after GS a n with n not 0, as the initialisation ends).
    void setCondition(const Condition& c);
    void change(const std::function<void(Condition&)>& edit);
    bool automaticStatus() const;

    // --- The cash drawer ---------------------------------------------------------------------
    // With the defaults the connector level starts low, so the drawer starts open.
    void setDrawer(const DrawerSetup& setup);
    DrawerSetup drawer() const;
    // Puts the drawer open or closed by hand (the level follows; a block goes out as for any
    // change). A pending automatic close is dropped.
    void setDrawerOpen(bool open);
    bool drawerOpen() const;
    // Pulses received on the drawer's connector since the start.
    int drawerPulses() const;
    // True once the drawer is in that state.
    bool waitForDrawer(bool open, int timeoutMs) const;

    // --- Behaviour -------------------------------------------------------------------------
    // Power off: answers and sends nothing, takes in nothing (still recorded) and forgets that
    // automatic status was on. Connections are the transports' business (TcpServer::drop,
    // TcpServer::refuse).
    void setPowered(bool on);
    bool powered() const;
    // Answers nothing and sends no status blocks, but keeps reading.
    void setSilent(bool on);
    // Stops taking bytes from the lines (the host's writes back up and finally block).
    void setReading(bool on);
    bool reading() const;
    // Every answer and block goes out this much later.
    void setReplyDelay(int ms);
    // Sends back every byte it receives and interprets nothing (bulk transfers).
    void setEcho(bool on);
    // Answers the command with exactly these bytes with the given reply instead of its own
    // (an empty reply: no answer).
    void setReply(const Bytes& command, const Bytes& reply);
    void clearReplies();
    // Acts on the command with exactly these bytes as the hook says (before any reply that
    // setReply gives).
    void setCommandHook(const Bytes& command, const CommandHook& hook);
    void clearCommandHooks();
    // How many times a hook of that command was acted on.
    int hookRuns(const Bytes& command) const;
    // The statistics text of a tally-keeping model.
    void setTallyReply(const Bytes& text);
    // Sends bytes now on every line, e.g. garbage between status blocks.
    void send(const Bytes& bytes);
    // Sends count bytes of a fixed pseudo-random sequence that never forms a status block.
    void sendGarbage(std::size_t count);

    // --- Recording -------------------------------------------------------------------------
    Bytes received() const;
    std::size_t receivedCount() const;
    std::vector<Chunk> receivedChunks() const;  // as the lines delivered them, with times
    std::vector<Chunk> sentChunks() const;      // what the printer sent, with times
    std::vector<Command> commands() const;      // the received bytes split into commands
    std::vector<std::string> commandNames() const;
    void clearRecording();

    bool waitForReceived(std::size_t count, int timeoutMs) const;
    // True once a command of that name was received (since the last clearRecording).
    bool waitForCommand(const std::string& name, int timeoutMs) const;
    // True once count lines have been connected in all (TCP connections, serial lines).
    bool waitForConnections(int count, int timeoutMs) const;
    int connectionCount() const;
    int openLines() const;

    // Called for every command received and every piece sent, on the transport's thread,
    // with the printer's lock held: must not call back into the printer.
    void setObserver(std::function<void(const Command&)> received,
                     std::function<void(const Bytes&)> sent);
    // Called with every change of the drawer's state, under the same rules.
    void setDrawerObserver(std::function<void(bool open)> changed);

    // --- For the transports ----------------------------------------------------------------
    void attach(Line* line);
    void detach(Line* line);
    void receive(Line* line, const std::uint8_t* p, std::size_t n);
    // Pops the next piece due on the line; false when none is due. waitMs: time until the
    // next one falls due (unchanged when none is queued). serial: what names the piece to
    // sendDone once the line's send of it returned.
    bool takeDue(Line* line, Bytes& out, int& waitMs, unsigned long long* serial = nullptr);
    void sendDone(unsigned long long serial);

private:
    void act(Line* line, const Command& c);              // lock held
    void answer(Line* line, const Command& c);           // lock held
    void post(Line* line, Bytes bytes, bool scheduled);  // lock held; null line: every line
    void postStatusBlock();                              // lock held; every line that takes it
    std::vector<Command> commandsLocked() const;
    void setConditionLocked(const Condition& c);
    void setDrawerOpenLocked(bool open);
    bool drawerOpenLocked() const { return condition_.drawerPin == drawer_.openPinHigh; }
    void pulse(int connector);                           // lock held
    // Closes the drawer when its automatic close falls due.
    void runDrawerCloser();

    const Model& model_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;

    Condition condition_;
    bool asb_ = false;
    bool powered_ = true;
    bool silent_ = false;
    bool reading_ = true;
    bool echo_ = false;
    int replyDelayMs_ = 0;
    std::map<Bytes, Bytes> replies_;
    std::map<Bytes, CommandHook> hooks_;
    std::map<Bytes, int> hookRuns_;
    Bytes tallyReply_;
    std::uint32_t garbageSeed_ = 0x2545F491u;

    Tokenizer interpreter_;
    std::vector<Line*> lines_;
    int connections_ = 0;

    Bytes received_;
    std::vector<std::pair<Clock::time_point, std::size_t>> receivedMarks_;  // time, offset
    std::vector<Chunk> sent_;
    unsigned long long sentSerial_ = 0;
    // The view of commands(): tokenized lazily from received_.
    mutable Tokenizer viewTokenizer_;
    mutable std::vector<Command> viewCommands_;
    mutable std::size_t viewFed_ = 0;

    std::function<void(const Command&)> onReceived_;
    std::function<void(const Bytes&)> onSent_;
    std::function<void(bool)> onDrawer_;

    DrawerSetup drawer_;
    int drawerPulses_ = 0;
    bool closeDue_ = false;
    Clock::time_point closeAt_;
    bool stopping_ = false;
    std::thread closer_;  // started with the first automatic close
};

class SocketServer;

// The printer's status as a USB printer library reads it: the family's block for the current
// condition, nothing while the printer is off.
Bytes currentStatusBlock(const Printer& printer);

// Serves a printer on a loopback address, TCP port 9100 by default; one connection at a time.
class TcpServer {
public:
    // 127.0.0.n; give each test its own n so that tests run side by side.
    TcpServer(Printer& printer, int n, int port = 9100, int receiveBufferBytes = 0);
    TcpServer(Printer& printer, const std::string& address, int port = 9100,
              int receiveBufferBytes = 0);
    ~TcpServer();

    std::string address() const;
    int port() const;
    // Closes the listening socket (connection attempts are refused) or listens again.
    // An open connection stays: drop() it as well.
    void refuse(bool on);
    // Closes the current connection (reset: abortively, the peer sees a reset); no-op without one.
    void drop(bool reset = false);

private:
    std::unique_ptr<SocketServer> server_;
};

// Serves a printer on \\.\COMn: starts ptyrelay.py, which links a raw pty as
// $WINEPREFIX/dosdevices/comN and relays it to this object over the loopback. Ready when the
// constructor returns; the destructor stops the relay and removes the link.
class SerialPty {
public:
    // relayScript: Windows or Unix path of ptyrelay.py; empty: beside the program, else in the
    // source folder it was built from.
    SerialPty(Printer& printer, int comPort, const std::string& relayScript = "");
    ~SerialPty();

    int comPort() const { return com_; }

private:
    int com_;
    std::unique_ptr<SocketServer> server_;
};

// Serves a printer on \\.\LPTn: a raw pty linked as $WINEPREFIX/dosdevices/lptN, relayed like
// SerialPty. Under Wine a read of the parallel port waits its whole time-out (3 s) unless the 1024
// bytes it asks for are there, so every piece the printer sends (status blocks, answers) goes out
// padded with zero bytes to a multiple of 1024. Destroying it while the port is open takes the
// port away: reads fail and re-opens find nothing.
class ParallelPty {
public:
    static const int kPad = 1024;

    ParallelPty(Printer& printer, int lptPort, const std::string& relayScript = "");
    ~ParallelPty();

    int lptPort() const { return lpt_; }
    // Sends bytes as they are, without padding (a read then waits for the rest until it times
    // out).
    void sendUnpadded(const Bytes& bytes);

private:
    int lpt_;
    std::unique_ptr<SocketServer> server_;
};

}  // namespace printersim
