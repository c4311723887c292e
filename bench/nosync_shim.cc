// A library the job benchmark preloads into a measured program: fdatasync, fsync and syncfs
// return 0 at once, so that a job's own work can be timed apart from its waits for the disk.
// The program itself has no switch for it.

extern "C" {
int fdatasync(int) { return 0; }
int fsync(int) { return 0; }
int syncfs(int) { return 0; }
}
