/*
 * Holds the test hook's switch, queued answers and recorded calls in one static State made on
 * first use; enable and disable both clear it.
 */
#include "dialogtesthook.h"

#include <QQueue>

namespace DialogTestHook {
namespace {

struct State {
    bool enabled = false;
    QQueue<int> answers;
    QList<Shown> shown;
};

State &state()
{
    static State s;
    return s;
}

} // namespace

void enable()
{
    clear();
    state().enabled = true;
}

void disable()
{
    clear();
    state().enabled = false;
}

bool isEnabled()
{
    return state().enabled;
}

void setNextAnswer(int result)
{
    state().answers.enqueue(result);
}

QList<Shown> shown()
{
    return state().shown;
}

void clear()
{
    state().answers.clear();
    state().shown.clear();
}

int record(const Shown &call)
{
    State &s = state();
    s.shown.append(call);
    // An empty queue answers 1, OK, so calls with no queued answer succeed.
    return s.answers.isEmpty() ? 1 : s.answers.dequeue();
}

} // namespace DialogTestHook
