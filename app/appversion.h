#pragma once

// The flash tool's own version; a container may demand a minimum major version.
#define QUORFLASH_VERSION "V2.33"
#define QUORFLASH_MAJOR 2
