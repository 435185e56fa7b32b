/*
 * Provides the single process-wide SetupConfig, built on first call.
 */
#include "description/setupconfig.h"

SetupConfig& SetupConfig::instance()
{
    static SetupConfig config;
    return config;
}
