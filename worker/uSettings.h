// What the switches decide for a run, as one value: the front end makes it
// once at start from the internal-mode value and the switches, and each run
// gets a copy at its start. The worker reads its run's copy and nothing
// else, so two runs with different switches can live side by side.
#pragma once

struct TSettings {
    int AccessLevel = 0;  // 0 normal, 1 internal mode, 2 internal mode with files
    bool MatchClass = true;
    bool MatchPlatform = true;
    bool RequireKvt500 = true;
    bool FormatAfterUpdate = false;
};
