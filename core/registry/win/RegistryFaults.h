// The registry's test seam, process-wide and off until set: the registry misbehaves as a
// full or damaged one would, or a rename stops where a killed process would stop. The
// key operations ask it before each change they make (the *MayRun checks).
#pragma once

class RegistryFaults {
public:
    // Key copies number `first` to `first + count - 1`, counted from this call (1 = the
    // next one), fail. 0: no copy fails.
    static void failKeyCopies(int first, int count = 1);
    // The renames from this call on stop before their `step`-th change to the registry,
    // counted over all of them (1 = the first change), and return false at once, leaving
    // the registry as a process killed there would. 0: no stop.
    static void stopRenameBeforeStep(int step);
    // Writes of values of this name fail; nullptr: none.
    static void failValueWrites(const char* name);
    // All of the above off.
    static void clear();

    // Asked by the key operations: false when the seam makes this one fail (or stop).
    static bool keyCopyMayRun();
    static bool renameStepMayRun();
    static bool valueWriteMayRun(const char* name);
};
