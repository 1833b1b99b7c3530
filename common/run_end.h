#pragma once

#include <csignal>

// How a run ends, owned here from the first line of main to its return: one source per platform.
// A signal that ends a run (on Windows the console's Ctrl+C, Ctrl+Break or close) is only
// recorded, and RTS lowered on the port at once; the program's own flow sees it, ends what it
// was doing (the way given back, the picture abandoned, the status line erased) and returns, and
// the finish then ends the program as the signal would have. What must be undone is registered
// here by the unit that would undo it, so that the finish undoes whatever is still left.

// Standard input, output and error opened on the null device where they are closed, before any
// file or port is opened, so that nothing written for people lands in the picture or on the
// line; SIGPIPE and SIGXFSZ ignored, so that a failed write is an error the program sees; and the
// one handler for every signal whose default action ends the process, but the crash signals and
// the timer's own (one ignored at the start stays ignored).
void run_end_start();

// What run_end_signal reads; written only here, by the run's end's own sources.
#ifdef _WIN32
extern volatile long run_end_recorded;
#else
extern volatile std::sig_atomic_t run_end_recorded;
#endif

// The first signal recorded, or 0 while none has come. Every loop and wait of the program looks,
// and breaks off within a fraction of a second when one has; inline, as the clock's loop looks.
inline int run_end_signal() { return static_cast<int>(run_end_recorded); }

#ifdef _WIN32
// The COM port's handle on which the handler lowers RTS, or null.
void run_end_rts_port(void* handle);
#else
// The open tty on which the handler lowers RTS, or -1.
void run_end_rts_tty(int fd);
// The real-time signal that the driver's-copy wait's own timer raises: it only cuts the wait
// short, and says nothing of how the run ends.
int run_end_timer_signal();
// SIGPIPE was ignored when the program started (as a service manager starts it): a broken pipe is
// then a write failure like any other, as it is for every tool in that setting.
bool run_end_pipe_ignored_at_start();
// The run is to end as `signal_number` would end it, though none came (SIGPIPE after a write
// to a pipe whose reader has gone, which the program ignores so as to see it as an error).
void run_end_as_if_signalled(int signal_number);
#endif

// Ctrl+Z while the preview holds the terminal: from run_end_take_stops(true) SIGTSTP is only
// recorded, as a request that the flow sees at its next look, between two clock pulses (RTS
// low); it gives the terminal back, stops with run_end_stop and takes the terminal again. Before
// and after, SIGTSTP keeps its default action (one ignored at the start stays ignored). Windows
// has no such signal: nothing is ever requested there.
void run_end_take_stops(bool taken);
// True once for each Ctrl+Z recorded while stops are taken.
bool run_end_stop_requested();
// Stops the program as Ctrl+Z would have (SIGTSTP with its default action); returns once it is
// continued (SIGCONT). A process group that no shell watches over is not stopped: it returns at
// once.
void run_end_stop();
// True once after a SIGCONT that came while stops are taken, from a stop the flow did not make
// (kill -STOP): the screen may have been written over meanwhile.
bool run_end_continued();

// A step to undo should the flow not get to it: the unit's own undo, with its own state.
using UndoStep = void (*)(void* what);
// More than are ever registered at once: a way, the temporary file, the status line.
constexpr int MOST_UNDO_STEPS = 8;

// Registered from the moment there is something to undo until the unit has undone it itself.
void run_end_register(UndoStep undo, void* what);
void run_end_unregister(UndoStep undo, void* what);

// A picture's rename: `commit` is made unless a signal has been recorded, and no signal is taken
// in the middle. False when not made, or when `commit` failed. When `last` (the run's last
// picture) it is the point of no return: a signal after it lets the flow finish and the run end
// with its status. An earlier picture of a series stays saved, but a signal after it still ends
// the run as the signal would.
bool run_end_commit(bool (*commit)(void* what), void* what, bool last);

// The last line of main, with the run's status: what is still registered is undone, the last
// first; then, when a signal was recorded before the commit, the program ends as that signal
// ends it (SIGINT: status 130); else `status` is returned.
int run_end_finish(int status);
