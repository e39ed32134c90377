// Preloaded into a fuzz target by its exit test (fuzz/CMakeLists.txt): when the target calls
// exit, checks that every other thread of the process has ended once the exiting thread's own
// objects are destroyed, before the first static object is. A thread still running then may
// use a static that exit is about to destroy, and the sanitizer reports that as a crash of the
// run's last input, or of no input at all. Built without the sanitizers: it runs inside exit.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// The names of the process's threads other than the calling one, comma-separated, in `names`;
// their number.
static int otherThreads(char* names, size_t size) {
  names[0] = '\0';
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == NULL) return 0;
  char self[32];
  snprintf(self, sizeof self, "%d", (int)gettid());
  int count = 0;
  for (struct dirent* entry = readdir(tasks); entry != NULL; entry = readdir(tasks)) {
    if (entry->d_name[0] == '.' || strcmp(entry->d_name, self) == 0) continue;
    char path[64];
    char name[32] = "?";
    snprintf(path, sizeof path, "/proc/self/task/%.16s/comm", entry->d_name);
    FILE* comm = fopen(path, "r");
    if (comm == NULL) continue;  // ended in the meantime
    if (fgets(name, sizeof name, comm) != NULL) name[strcspn(name, "\n")] = '\0';
    fclose(comm);
    const size_t used = strlen(names);
    snprintf(names + used, size - used, "%s%s", used == 0 ? "" : ", ", name);
    ++count;
  }
  closedir(tasks);
  return count;
}

// The first exit handler to run. A thread that was joined may still be listed for a moment,
// until the kernel has released it: the check waits for that, and gives up on a thread that is
// still there after ten seconds.
static void checkThreadsEnded(void) {
  char names[1024];
  const struct timespec pause = {0, 10 * 1000 * 1000};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (otherThreads(names, sizeof names) == 0) return;
    nanosleep(&pause, NULL);
  }
  fprintf(stderr, "threads still running when the static objects are destroyed: %s\n", names);
  fflush(stderr);
  _exit(86);
}

void exit(int status) {
  // Registered last, so run first: after the exiting thread's thread_local objects are
  // destroyed, before every handler and static destructor registered earlier.
  atexit(checkThreadsEnded);
  void (*const realExit)(int) = (void (*)(int))dlsym(RTLD_NEXT, "exit");
  realExit(status);
  __builtin_unreachable();
}
