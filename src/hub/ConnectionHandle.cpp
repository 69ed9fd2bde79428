/*
 * Counts handles up from 1 in one atomic shared by all threads.
 */
#include "ConnectionHandle.h"

#include <atomic>

quintptr nextConnectionHandle()
{
    static std::atomic<quintptr> last{0};
    return ++last;
}
