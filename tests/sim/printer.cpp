/*
 * The simulated printer's engine. Transports attach a Line, pass host bytes to receive, and
 * repeatedly call takeDue to pull what is due, then sendDone once it was written. receive records
 * the bytes and splits them into commands; act and answer turn each command into timed Line::Out
 * entries through post or postStatusBlock. All state is guarded by mu_: public methods take it,
 * while the private and *Locked helpers expect it held. changed_ is notified on condition,
 * recording and connection changes, so the waitFor calls and the drawer closer thread wake and
 * recheck.
 */
#include "printersim.h"

#include <algorithm>

namespace printersim {

// model_ is declared before the tokenizers, so model_.family is already bound when they are
// constructed.
Printer::Printer(const std::string& modelKey)
    : model_(findModel(modelKey)),
      tallyReply_(defaultTallyReply()),
      interpreter_(model_.family),
      viewTokenizer_(model_.family) {}

// stopping_ is set and notified under the lock so the closer thread cannot miss it between its
// check and its wait. The join happens outside the lock because the closer needs mu_ to leave its
// wait.
Printer::~Printer() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (closer_.joinable()) closer_.join();
}

Condition Printer::condition() const {
    std::lock_guard<std::mutex> lock(mu_);
    return condition_;
}

void Printer::setCondition(const Condition& c) {
    std::lock_guard<std::mutex> lock(mu_);
    setConditionLocked(c);
}

// A block is sent only if the family's block bytes differ; a change the family does not report
// sends nothing. onDrawer_ receives the new state, which is !wasOpen.
void Printer::setConditionLocked(const Condition& c) {
    const bool shows = statusBlock(family(), c) != statusBlock(family(), condition_);
    const bool wasOpen = drawerOpenLocked();
    // condition_ must be assigned before postStatusBlock, which builds the block from it.
    condition_ = c;
    if (shows && asb_) postStatusBlock();
    if (drawerOpenLocked() != wasOpen && onDrawer_) onDrawer_(!wasOpen);
    changed_.notify_all();
}

// The copy is read and written back under two separate locks, so a change made by another thread
// in between is replaced.
void Printer::change(const std::function<void(Condition&)>& edit) {
    Condition c = condition();
    edit(c);
    setCondition(c);
}

bool Printer::automaticStatus() const {
    std::lock_guard<std::mutex> lock(mu_);
    return asb_;
}

void Printer::setDrawer(const DrawerSetup& setup) {
    std::lock_guard<std::mutex> lock(mu_);
    drawer_ = setup;
}

DrawerSetup Printer::drawer() const {
    std::lock_guard<std::mutex> lock(mu_);
    return drawer_;
}

void Printer::setDrawerOpen(bool open) {
    std::lock_guard<std::mutex> lock(mu_);
    // Clearing closeDue_ keeps the closer thread from later undoing this state set by hand.
    closeDue_ = false;
    setDrawerOpenLocked(open);
}

void Printer::setDrawerOpenLocked(bool open) {
    Condition c = condition_;
    // The open level is openPinHigh. With the default false, opening sets drawerPin false and
    // closing sets it true.
    c.drawerPin = open == drawer_.openPinHigh;
    setConditionLocked(c);
}

bool Printer::drawerOpen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return drawerOpenLocked();
}

int Printer::drawerPulses() const {
    std::lock_guard<std::mutex> lock(mu_);
    return drawerPulses_;
}

// Returns true at once if the drawer is already in that state, and false on timeout.
bool Printer::waitForDrawer(bool open, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return drawerOpenLocked() == open; });
}

// Only the low bits are compared. With connector 0, m of 0 or 48 fires it, while 1 or 49 does not.
void Printer::pulse(int connector) {
    // Only the connector the drawer hangs on moves it.
    if ((connector & 1) != (drawer_.connector & 1)) return;
    ++drawerPulses_;
    setDrawerOpenLocked(true);
    if (drawer_.autoCloseMs < 0) return;
    closeDue_ = true;
    // A second pulse before the close moves closeAt_ later; the notify below wakes the closer so
    // it rechecks.
    closeAt_ = Clock::now() + std::chrono::milliseconds(drawer_.autoCloseMs);
    // The closer thread is started once, on the first timed close, and serves every later pulse.
    if (!closer_.joinable()) closer_ = std::thread([this] { runDrawerCloser(); });
    changed_.notify_all();
}

// Every wake rechecks the state, because pulse may have moved closeAt_ and setDrawerOpen may have
// cleared closeDue_. The loop ends only when the destructor sets stopping_.
void Printer::runDrawerCloser() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
        if (!closeDue_) {
            changed_.wait(lock);
        } else if (Clock::now() >= closeAt_) {
            closeDue_ = false;
            setDrawerOpenLocked(false);
        } else {
            changed_.wait_until(lock, closeAt_);
        }
    }
}

// Any change of power resets the tokenizer, so a half-received command is not continued. It also
// empties every outbox, including pending timed changes. A call that does not change the state
// resets nothing.
void Printer::setPowered(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    if (powered_ == on) return;
    powered_ = on;
    asb_ = false;
    interpreter_.reset();
    for (Line* l : lines_) l->outbox.clear();
}

bool Printer::powered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return powered_;
}

// Takes the lock twice, once for powered() and once for condition().
Bytes currentStatusBlock(const Printer& printer) {
    if (!printer.powered()) return Bytes();
    return statusBlock(printer.family(), printer.condition());
}

void Printer::setSilent(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    silent_ = on;
}

void Printer::setReading(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    reading_ = on;
}

bool Printer::reading() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reading_;
}

void Printer::setReplyDelay(int ms) {
    std::lock_guard<std::mutex> lock(mu_);
    // Negative delays become 0.
    replyDelayMs_ = std::max(0, ms);
}

void Printer::setEcho(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    echo_ = on;
    // Resetting the tokenizer keeps bytes from one mode from being parsed as part of a command in
    // the other.
    interpreter_.reset();
}

void Printer::setReply(const Bytes& command, const Bytes& reply) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[command] = reply;
}

void Printer::clearReplies() {
    std::lock_guard<std::mutex> lock(mu_);
    replies_.clear();
}

void Printer::setCommandHook(const Bytes& command, const CommandHook& hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hooks_[command] = hook;
}

void Printer::clearCommandHooks() {
    std::lock_guard<std::mutex> lock(mu_);
    hooks_.clear();
}

int Printer::hookRuns(const Bytes& command) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto r = hookRuns_.find(command);
    return r == hookRuns_.end() ? 0 : r->second;
}

void Printer::setTallyReply(const Bytes& text) {
    std::lock_guard<std::mutex> lock(mu_);
    tallyReply_ = text;
}

void Printer::send(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    post(nullptr, bytes, false);
}

// The shifts 13, 17 and 5 form a xorshift generator. Its seed persists, so each call continues the
// sequence of the previous one. Each byte keeps six random low bits with the top two set, giving
// 0xC0 to 0xFF.
void Printer::sendGarbage(std::size_t count) {
    Bytes b;
    b.reserve(count);
    std::lock_guard<std::mutex> lock(mu_);
    while (b.size() < count) {
        garbageSeed_ ^= garbageSeed_ << 13;
        garbageSeed_ ^= garbageSeed_ >> 17;
        garbageSeed_ ^= garbageSeed_ << 5;
        // Bits 6 and 7 set: starts neither a four-byte nor an eight-byte block.
        b.push_back(static_cast<std::uint8_t>((garbageSeed_ & 0x3F) | 0xC0));
    }
    // Unscheduled: it goes out at once and is not suppressed by silent_, but nothing is queued
    // while powered off.
    post(nullptr, b, false);
}

Bytes Printer::received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

std::size_t Printer::receivedCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_.size();
}

std::vector<Chunk> Printer::receivedChunks() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Chunk> out;
    // Each mark holds the offset at which one receive began. Marks at offsets 0 and 3 with 5 bytes
    // received give the chunks [0,3) and [3,5).
    for (std::size_t i = 0; i < receivedMarks_.size(); ++i) {
        std::size_t begin = receivedMarks_[i].second;
        std::size_t end = i + 1 < receivedMarks_.size() ? receivedMarks_[i + 1].second : received_.size();
        out.push_back({receivedMarks_[i].first, Bytes(received_.begin() + begin, received_.begin() + end)});
    }
    return out;
}

std::vector<Chunk> Printer::sentChunks() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
}

// Must be called with the lock held. Only bytes past viewFed_ are fed to the persistent tokenizer.
// A copy is then finished so that a trailing, unfinished command still shows without disturbing
// the stream state.
std::vector<Command> Printer::commandsLocked() const {
    if (viewFed_ < received_.size()) {
        for (auto& c : viewTokenizer_.feed(received_.data() + viewFed_, received_.size() - viewFed_))
            viewCommands_.push_back(std::move(c));
        viewFed_ = received_.size();
    }
    std::vector<Command> out = viewCommands_;
    Tokenizer rest = viewTokenizer_;
    for (auto& c : rest.finish()) out.push_back(std::move(c));
    return out;
}

std::vector<Command> Printer::commands() const {
    std::lock_guard<std::mutex> lock(mu_);
    return commandsLocked();
}

// commands() takes the lock; names runs after it is released.
std::vector<std::string> Printer::commandNames() const { return names(commands()); }

// The view state is reset together with received_; otherwise viewFed_ would point past the cleared
// bytes.
void Printer::clearRecording() {
    std::lock_guard<std::mutex> lock(mu_);
    received_.clear();
    receivedMarks_.clear();
    sent_.clear();
    viewTokenizer_.reset();
    viewCommands_.clear();
    viewFed_ = 0;
}

bool Printer::waitForReceived(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return received_.size() >= count; });
}

// The predicate runs on every wake; each run tokenizes only the bytes that are new.
bool Printer::waitForCommand(const std::string& name, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& c : commandsLocked())
            if (c.name == name) return true;
        return false;
    });
}

bool Printer::waitForConnections(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return connections_ >= count; });
}

int Printer::connectionCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
}

int Printer::openLines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(lines_.size());
}

void Printer::setObserver(std::function<void(const Command&)> received,
                          std::function<void(const Bytes&)> sent) {
    std::lock_guard<std::mutex> lock(mu_);
    onReceived_ = std::move(received);
    onSent_ = std::move(sent);
}

void Printer::setDrawerObserver(std::function<void(bool open)> changed) {
    std::lock_guard<std::mutex> lock(mu_);
    onDrawer_ = std::move(changed);
}

// connections_ counts every attach and is never lowered by detach; openLines reports the lines
// attached now.
void Printer::attach(Line* line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
    ++connections_;
    changed_.notify_all();
}

// Anything still queued for the line, including timed changes, is dropped.
void Printer::detach(Line* line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.erase(std::remove(lines_.begin(), lines_.end(), line), lines_.end());
    line->outbox.clear();
    changed_.notify_all();
}

// Bytes and marks are recorded even while powered off; only interpretation and answers are
// skipped. Echo bytes go back unscheduled.
void Printer::receive(Line* line, const std::uint8_t* p, std::size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    receivedMarks_.emplace_back(Clock::now(), received_.size());
    received_.insert(received_.end(), p, p + n);
    if (powered_) {
        if (echo_) {
            post(line, Bytes(p, p + n), false);
        } else {
            for (const Command& c : interpreter_.feed(p, n)) {
                if (onReceived_) onReceived_(c);
                act(line, c);
            }
        }
    }
    changed_.notify_all();
}

// The hook is copied before a once-hook is erased, since the erase invalidates h. Order: change
// (which may send a block), stray bytes, the normal answer, then the deferred change.
// answerDelayMs is added to replyDelayMs_ only while this command is handled, so everything it
// posts is later, and the old value is restored at the end.
void Printer::act(Line* line, const Command& c) {
    auto h = hooks_.find(c.bytes);
    if (h == hooks_.end()) {
        answer(line, c);
        return;
    }
    const CommandHook hook = h->second;
    if (hook.once) hooks_.erase(h);
    ++hookRuns_[c.bytes];
    const int delay = replyDelayMs_;
    replyDelayMs_ += std::max(0, hook.answerDelayMs);
    if (hook.change) {
        Condition changed = condition_;
        hook.change(changed);
        setConditionLocked(changed);
    }
    if (!hook.strayBefore.empty()) post(line, hook.strayBefore, false);
    answer(line, c);
    // Deferred changes are queued only on a real line. Example: reply delay 100 and
    // changeAfterAnswerMs 50 give a due time 150 ms from now; takeDue applies the change only once
    // it reaches the front.
    if (hook.changeAfterAnswer && line) {
        // Queued behind the answer on its line, so it falls due only after the answer went out.
        Line::Out out{Clock::now() + std::chrono::milliseconds(
                                         replyDelayMs_ + std::max(0, hook.changeAfterAnswerMs)),
                      Bytes(), hook.changeAfterAnswer};
        line->outbox.push_back(std::move(out));
    }
    replyDelayMs_ = delay;
}

// A reply set by setReply wins over the built-in answer, and an empty one suppresses the answer.
// Built-ins are chosen by name prefix, and b[2] is the command's parameter byte.
void Printer::answer(Line* line, const Command& c) {
    auto r = replies_.find(c.bytes);
    if (r != replies_.end()) {
        if (!r->second.empty()) post(line, r->second, true);
        return;
    }
    const Bytes& b = c.bytes;
    if (c.name.rfind("DLE EOT ", 0) == 0) {
        if (auto s = realTimeStatus(family(), condition_, b[2])) post(line, Bytes{*s}, true);
    } else if (c.name.rfind("GS r ", 0) == 0) {
        if (auto s = transmitStatus(family(), condition_, b[2])) post(line, Bytes{*s}, true);
    } else if (c.name.rfind("GS a ", 0) == 0) {
        // Any nonzero n turns automatic status on and sends a block immediately.
        asb_ = b[2] != 0;
        if (asb_) postStatusBlock();
    } else if (c.name.rfind("ESC p ", 0) == 0) {
        pulse(b[2]);
    } else if (c.name == "GS 99 42 45 92 9A 3E FF") {
        if (model_.keepsTallies) post(line, tallyReply_, true);
    }
}

// Scheduled pieces are delayed by replyDelayMs_ and dropped while silent; unscheduled ones are due
// at once. A null line gives each attached line its own copy.
void Printer::post(Line* line, Bytes bytes, bool scheduled) {
    if (!powered_ || bytes.empty()) return;
    if (scheduled && silent_) return;
    Line::Out out{Clock::now() + std::chrono::milliseconds(scheduled ? replyDelayMs_ : 0),
                  std::move(bytes), {}};
    if (line) {
        line->outbox.push_back(std::move(out));
    } else {
        for (Line* l : lines_) l->outbox.push_back(out);
    }
}

// Lines with statusBlocks false are skipped.
void Printer::postStatusBlock() {
    if (!powered_ || silent_) return;
    Line::Out out{Clock::now() + std::chrono::milliseconds(replyDelayMs_), statusBlock(family(), condition_), {}};
    for (Line* l : lines_)
        if (l->statusBlocks) l->outbox.push_back(out);
}

// Returns false without touching waitMs when the outbox is empty. waitMs is only ever lowered.
bool Printer::takeDue(Line* line, Bytes& out, int& waitMs, unsigned long long* serial) {
    std::lock_guard<std::mutex> lock(mu_);
    if (line->outbox.empty()) return false;
    auto now = Clock::now();
    // Changes that fell due are made first; the block one sends queues behind them.
    while (!line->outbox.empty() && line->outbox.front().change &&
           line->outbox.front().due <= now) {
        auto edit = std::move(line->outbox.front().change);
        line->outbox.pop_front();
        Condition changed = condition_;
        edit(changed);
        setConditionLocked(changed);
    }
    if (line->outbox.empty()) return false;
    auto& front = line->outbox.front();
    if (front.due > now) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(front.due - now).count();
        // The +1 rounds the truncated milliseconds up. With 2.4 ms left, ms is 2 and waitMs
        // becomes 3, so the caller does not wake just before the piece is due.
        waitMs = static_cast<int>(std::min<long long>(ms + 1, waitMs));
        return false;
    }
    out = std::move(front.bytes);
    line->outbox.pop_front();
    // at first records when the piece was taken; sendDone later replaces it with the time the
    // write returned.
    sent_.push_back({now, out, ++sentSerial_});
    if (serial) *serial = sentSerial_;
    if (onSent_) onSent_(out);
    return true;
}

// The search starts at the newest entry. An unknown serial changes nothing.
void Printer::sendDone(unsigned long long serial) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = Clock::now();
    for (auto c = sent_.rbegin(); c != sent_.rend(); ++c) {
        if (c->serial != serial) continue;
        c->at = now;
        return;
    }
}

}  // namespace printersim
