/*
 * Defines the start-up log category, with debug messages off unless enabled.
 */
#include "session/startuptrace.h"

Q_LOGGING_CATEGORY(lcStartup, "orvex.startup", QtInfoMsg)
