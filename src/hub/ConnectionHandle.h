#pragma once

#include <QtGlobal>

// The next handle for an open link of either transport: never 0 and never
// given twice during the run, so that a handle of a closed link cannot name a
// link opened later by this or the other transport (an object's address can:
// memory is reused). Any thread.
quintptr nextConnectionHandle();
