/*
 * A plain C program that drives the library through its public header and shared library only,
 * as any other program would.
 *
 *   capi_client online PORT     a session against the simulated data server on PORT, whose
 *                               scenario is the one of capi_client_test.cpp
 *   capi_client offline DIR VERSION REVISION COMMIT
 *                               the functions that need no server; DIR is a scratch folder,
 *                               VERSION ("major.minor") and REVISION (packed in decimal) the
 *                               release the library was built as, COMMIT the commit the build
 *                               recorded
 *   capi_client findall         discovery of every data server on the local networks
 *   capi_client awg PORT DIR    an AWG module on the simulated server on PORT compiles a program
 *                               into DIR/awg/elf and uploads it; prints "checksum N" for the
 *                               caller to compare with the image
 *   capi_client qaevents PORT   a quantum-analyzer module's results walked node by node and
 *                               chunk by chunk through one module event
 *   capi_client sweep PORT FILE two sweeps of the simulated device dev8001 on PORT (the scenario
 *                               of tests/e2e/dut_sweep_scenario.hpp), read through module events;
 *                               writes every wave and point into FILE
 *   capi_client progress PORT   a sweep of the same device, its progress read while it runs
 *   capi_client endless PORT DIR
 *                               an endless sweep of the same device, unsubscribed, read by path
 *                               and finished while it runs, then saved into DIR
 *   capi_client trigger PORT    a data-acquisition module of dev8001 on PORT, triggered on request
 *                               (the scenario of capi_client_test.cpp)
 *   capi_client findagain ADDRESS
 *                               for each line read from standard input, a find of ADDRESS by
 *                               discovery; prints "ID TYPE TYPE": the device id, the device type
 *                               as a property and as the description has it
 *
 * Prints one line per failed check and exits with 1 when any failed.
 */
#include <orvane/vqapi.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <threads.h>
#include <time.h>
#include <uchar.h>

static int failures = 0;

#define CHECK(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      fprintf(stderr, "client.c:%d: check failed: %s\n", __LINE__, #condition);    \
      ++failures;                                                                  \
    }                                                                              \
  } while (0)

#define CHECK_CODE(expected, call)                                                              \
  do {                                                                                          \
    const VQResult_enum code_ = (call);                                                         \
    if (code_ != (VQResult_enum)(expected)) {                                                   \
      fprintf(stderr, "client.c:%d: %s gave 0x%X, expected 0x%X\n", __LINE__, #call,            \
              (unsigned)code_, (unsigned)(expected));                                           \
      ++failures;                                                                               \
    }                                                                                           \
  } while (0)

static char lastError[4096];

/* The handle's last error, in the static buffer. */
static const char* lastErrorOf(VQConnectionProxy* h) {
  if (vqAPIGetLastError(h, lastError, sizeof lastError) != VQ_SUCCESS) return "(unreadable)";
  return lastError;
}

static size_t length16(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

/* ---- Without a server ---------------------------------------------------------------------- */

struct CodeText {
  unsigned code;
  const char* text;
  int severity;
};

static void checkErrorTexts(void) {
  static const struct CodeText table[] = {
      {0x0000, "Success (no error)", 0},
      {0x4000, "Warning (general)", 0x4000},
      {0x4003, "Value or node not found", 0x4000},
      {0x4004, "Unknown error code", 0x4000},
      {0x4005, "Keyword could not be resolved", 0x4000},
      {0x8000, "Error (general)", 0x8000},
      {0x800C, "Connection invalid", 0x8000},
      {0x8010, "Provided buffer is too small", 0x8000},
      {0x801F, "Invalid argument received", 0x8000},
      {0x8020, "Attempt to get a write-only node", 0x8000},
      {0x8021, "Unknown error code", 0x8000},
      {0x9000, "No NACK error - this may indicate a problem in FW or SW, please report", 0x8000},
      {0x9015, "The device is busy processing the current request", 0x8000},
      {0x9101, "NACK without payload", 0x8000},
      {0x9102, "Too many pending downstream blocks - should not result in error, please report", 0x8000},
      {0x9103, "Unknown error code", 0x8000},
  };
  size_t i;
  unsigned code;
  unsigned known = 0;
  for (i = 0; i < sizeof table / sizeof table[0]; ++i) {
    const char* text = NULL;
    int32_t severity = -1;
    CHECK_CODE(0, vqAPIGetError((VQResult_enum)table[i].code, &text, &severity));
    CHECK(text != NULL && strcmp(text, table[i].text) == 0);
    CHECK(severity == table[i].severity);
  }
  /* Every code of the three ranges has a text; 63 of them their own. */
  for (code = 0; code <= 0x9200; ++code) {
    const char* text = NULL;
    if (vqAPIGetError((VQResult_enum)code, &text, NULL) != VQ_SUCCESS || text == NULL) {
      ++failures;
      continue;
    }
    if (strcmp(text, "Unknown error code") != 0) ++known;
  }
  CHECK(known == 63);
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetError(VQ_SUCCESS, NULL, NULL));
}

/* `buildVersion` and `buildRevision`: the release this library was built as, "major.minor" and
 * packed in decimal; `buildCommit` the commit the build recorded (40 zeros when it knew none). */
static void checkLibraryInformation(const char* buildVersion, uint32_t buildRevision, const char* buildCommit) {
  const char* version = NULL;
  const char* hash = NULL;
  uint32_t revision = 0;
  char name[16];
  size_t i;
  CHECK_CODE(0, vqAPIGetVersion(&version));
  CHECK(version != NULL && strlen(version) == 5 && version[2] == '.');
  if (version != NULL && strcmp(version, buildVersion) != 0) {
    fprintf(stderr, "client.c: version '%s', the build's '%s'\n", version, buildVersion);
  }
  CHECK(version != NULL && strcmp(version, buildVersion) == 0);
  CHECK_CODE(0, vqAPIGetRevision(&revision));
  CHECK(revision != 0);
  if (revision != buildRevision) {
    fprintf(stderr, "client.c: revision %lu, the build's %lu\n", (unsigned long)revision, (unsigned long)buildRevision);
  }
  CHECK(revision == buildRevision);
  CHECK_CODE(0, vqAPIGetCommitHash(&hash));
  CHECK(hash != NULL && strlen(hash) == 40 && strspn(hash, "0123456789abcdef") == 40);
  if (hash != NULL && strcmp(hash, buildCommit) != 0) {
    fprintf(stderr, "client.c: commit '%s', the build's '%s'\n", hash, buildCommit);
  }
  CHECK(hash != NULL && strcmp(hash, buildCommit) == 0);
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetVersion(NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetRevision(NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetCommitHash(NULL));

  /* The buffer sizes around the text's length plus one. */
  {
    static const struct {
      uint32_t size;
      unsigned code;
    } sizes[] = {{0, 0x8010}, {1, 0x8010}, {10, 0x8010}, {11, 0}, {16, 0}};
    for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
      memset(name, 'x', sizeof name);
      CHECK_CODE(sizes[i].code, vqAPIListImplementations(name, sizes[i].size));
      if (sizes[i].code == 0) CHECK(strcmp(name, "vqAPI_Core") == 0);
    }
  }
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIListImplementations(NULL, 16));

  CHECK(vqAPISecondsTimeStamp(210000000u) == 1.0);
  CHECK(vqAPISecondsTimeStamp(UINT64_C(1) << 63) > 4.0e10);
  CHECK(vqAPISecondsTimeStamp(0) == 0.0);
  /* An hour and one tick: the tick is kept (through a float the hour alone is 146 us off). */
  CHECK(vqAPISecondsTimeStamp(UINT64_C(756000000001)) == 3600.0 + 1.0 / 210e6);

  vqAPISetDebugLevel(4);
  vqAPISetDebugLevel(5);
  vqAPIWriteDebugLog(4, NULL);
  vqAPIWriteDebugLog(1, "below the threshold");
}

static void writeText(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (f == NULL) {
    ++failures;
    return;
  }
  fputs(text, f);
  fclose(f);
}

static void checkMemoryFiles(const char* dir) {
  char path[1024];
  uint8_t buffer[32];
  uint32_t count = 99;
  size_t i;
  int othersZero = 1;

  snprintf(path, sizeof path, "%s/image.mem", dir);
  writeText(path, "@10\nAB\n");
  memset(buffer, 0x55, sizeof buffer);
  CHECK_CODE(0, ReadMEMFile(path, buffer, sizeof buffer, &count));
  CHECK(buffer[16] == 0xAB);
  CHECK(count == 17);
  for (i = 0; i < sizeof buffer; ++i) {
    if (i != 16 && buffer[i] != 0) othersZero = 0;
  }
  CHECK(othersZero);
  CHECK_CODE(0, ReadMEMFile(path, buffer, sizeof buffer, NULL));

  /* A last word without a line end is stored too. */
  writeText(path, "01 02 0304");
  CHECK_CODE(0, ReadMEMFile(path, buffer, sizeof buffer, &count));
  CHECK(count == 4 && buffer[0] == 1 && buffer[1] == 2 && buffer[2] == 3 && buffer[3] == 4);

  writeText(path, "@20\n01\n");
  CHECK_CODE(VQ_ERROR_LENGTH, ReadMEMFile(path, buffer, sizeof buffer, &count));
  writeText(path, "0x12\n");
  CHECK_CODE(VQ_ERROR_COMMAND, ReadMEMFile(path, buffer, sizeof buffer, &count));

  snprintf(path, sizeof path, "%s/missing.mem", dir);
  memset(buffer, 0x55, sizeof buffer);
  CHECK_CODE(VQ_ERROR_FILE, ReadMEMFile(path, buffer, sizeof buffer, &count));
  CHECK(buffer[0] == 0 && buffer[31] == 0);

  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, ReadMEMFile(NULL, buffer, sizeof buffer, &count));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, ReadMEMFile(path, NULL, sizeof buffer, &count));
}

static void checkRecords(void) {
  VQEvent* event = vqAPIAllocateEventEx();
  VQCompileResult* result = vqAPIAllocateCompileResult();
  CHECK(event != NULL);
  CHECK(result != NULL && result->data == NULL && result->dataLength == 0 && result->messages == NULL);
  if (event != NULL) event->data[sizeof event->data - 1] = 1; /* the whole area is ours */
  vqAPIDeallocateEventEx(event);
  vqAPIDeallocateCompileResult(result);
  vqAPIDeallocateEventEx(NULL);
  vqAPIDeallocateCompileResult(NULL);
}

/* Little-endian fields of an image. */
static uint64_t little(const uint8_t* at, size_t bytes) {
  uint64_t value = 0;
  while (bytes-- > 0) value = value << 8 | at[bytes];
  return value;
}

/* The bytes a 32-bit little-endian ELF image spans by its own description: its file header, its
 * program and section header tables, and every segment and section with contents in the file.
 * The tables are read only where they lie within `length`; 0 for no such image. */
static uint64_t elfExtent(const uint8_t* image, uint64_t length) {
  uint64_t extent, phoff, shoff, phsize, phnum, shsize, shnum, i;
  if (length < 52 || memcmp(image, "\x7f" "ELF\x01\x01", 6) != 0) return 0;
  extent = little(image + 40, 2); /* e_ehsize */
  phoff = little(image + 28, 4);
  shoff = little(image + 32, 4);
  phsize = little(image + 42, 2);
  phnum = little(image + 44, 2);
  shsize = little(image + 46, 2);
  shnum = little(image + 48, 2);
  if (phnum > 0 && phoff + phnum * phsize > extent) extent = phoff + phnum * phsize;
  if (shnum > 0 && shoff + shnum * shsize > extent) extent = shoff + shnum * shsize;
  if ((phnum > 0 && phsize < 32) || (shnum > 0 && shsize < 40)) return 0;
  if (extent > length) return extent;
  for (i = 0; i < phnum; ++i) {
    const uint8_t* entry = image + phoff + i * phsize; /* p_offset at 4, p_filesz at 16 */
    const uint64_t end = little(entry + 4, 4) + little(entry + 16, 4);
    if (end > extent) extent = end;
  }
  for (i = 0; i < shnum; ++i) {
    const uint8_t* entry = image + shoff + i * shsize; /* sh_type at 4, sh_offset at 16, sh_size at 20 */
    const uint64_t end = little(entry + 16, 4) + little(entry + 20, 4);
    if (little(entry + 4, 4) != 8 /* SHT_NOBITS */ && end > extent) extent = end;
  }
  return extent;
}

/* Whether a compile result's messages are one terminated JSON object: read to its terminator,
 * they end in its closing brace. */
static int terminatedDocument(const char* messages) {
  const size_t length = messages == NULL ? 0 : strlen(messages);
  return length >= 2 && messages[0] == '{' && messages[length - 1] == '}';
}

static void checkCompile(const char* dir) {
  char options[1200];
  char imagePath[1100];
  char command[2400];
  VQCompileResult* result = vqAPIAllocateCompileResult();
  FILE* image;
  if (result == NULL) {
    ++failures;
    return;
  }
  snprintf(options, sizeof options, "{\"wavepath\": \"%s\"}", dir);
  CHECK_CODE(0, vqAPICompileWavik("waitWave();\n", "ZIVID", NULL, 0, options, result));
  CHECK(result->data != NULL && result->dataLength > 64);
  /* The length is the image's, to its last byte. */
  if (result->data != NULL) CHECK(elfExtent(result->data, result->dataLength) == result->dataLength);
  CHECK(terminatedDocument(result->messages));
  CHECK(result->messages != NULL && strstr(result->messages, "\"maxelfsize\":268435456") != NULL);

  snprintf(imagePath, sizeof imagePath, "%s/program.elf", dir);
  image = fopen(imagePath, "wb");
  CHECK(image != NULL);
  if (image != NULL && result->data != NULL) {
    fwrite(result->data, 1, result->dataLength, image);
    fclose(image);
    snprintf(command, sizeof command, "readelf -h '%s' > /dev/null", imagePath);
    CHECK(system(command) == 0);
  }

  /* The same record again, for a program that fails: no image, the error document. */
  CHECK(vqAPICompileWavik("this is no program", "ZIVID", "", 0, options, result) != VQ_SUCCESS);
  CHECK(result->data == NULL && result->dataLength == 0);
  CHECK(result->messages != NULL && strncmp(result->messages, "{\"messages\":\"Error: ", 20) == 0);
  CHECK(terminatedDocument(result->messages));

  /* The device options reach the compiler: selecting a sine's oscillator needs the PZ option,
   * which a KORAX instrument has only when its options name it (in any case, one a line), and
   * ME raises its image limit. */
  {
    static const char* const selectsOscillator = "setInt(\"sines/0/oscselect\", 1);\n";
    static const struct {
      const char* options;
      const char* program;
      unsigned code;
      const char* messages; /* the document, or the start of it */
    } cases[] = {
        {NULL, selectsOscillator, VQ_ERROR_GENERAL,
         "{\"messages\":\"Error: Compilation failed: Compiler Error (line: 1): node 'sines/0/oscselect' requires PZ "
         "option installed"},
        {"", selectsOscillator, VQ_ERROR_GENERAL, "{\"messages\":\"Error: Compilation failed: Compiler Error"},
        {"ME", selectsOscillator, VQ_ERROR_GENERAL, "{\"messages\":\"Error: Compilation failed: Compiler Error"},
        {"PZ", selectsOscillator, 0, "{\"messages\":\"\",\"maxelfsize\":268435456}"},
        {"pz\nme\n", selectsOscillator, 0, "{\"messages\":\"\",\"maxelfsize\":2147483648}"},
        {"ME", "waitWave();\n", 0, "{\"messages\":\"\",\"maxelfsize\":2147483648}"},
        {"", "waitWave();\n", 0, "{\"messages\":\"\",\"maxelfsize\":268435456}"},
    };
    size_t k;
    snprintf(options, sizeof options, "{\"wavepath\": \"%s\", \"samplerate\": 2.4e9}", dir);
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
      const VQResult_enum code = vqAPICompileWavik(cases[k].program, "KORAX8", cases[k].options, 0, options, result);
      const int matches = code == (VQResult_enum)cases[k].code && result->messages != NULL &&
                          strncmp(result->messages, cases[k].messages, strlen(cases[k].messages)) == 0;
      if (!matches) {
        fprintf(stderr, "client.c: compile case %u gave 0x%X: %s\n", (unsigned)k, (unsigned)code,
                result->messages != NULL ? result->messages : "(no messages)");
      }
      CHECK(matches);
      CHECK(code == VQ_SUCCESS ? result->data != NULL && result->dataLength > 64 : result->data == NULL);
    }
  }

  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPICompileWavik(NULL, "ZIVID", "", 0, "{}", result));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPICompileWavik("", NULL, "", 0, "{}", result));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPICompileWavik("", "ZIVID", "", 0, "{}", NULL));
  vqAPIDeallocateCompileResult(result);
}

static void checkHandleFrame(void) {
  VQConnectionProxy* h = NULL;
  double value = 0;
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIInit(NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIDestroy(NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetLastError(NULL, lastError, sizeof lastError));
  CHECK_CODE(VQ_ERROR_CONNECTION, vqAPIGetValueD(NULL, "/dev8001/x", &value));
  CHECK_CODE(VQ_ERROR_CONNECTION, vqAPIDisconnect(NULL));

  CHECK_CODE(0, vqAPIInit(&h));
  CHECK(strcmp(lastErrorOf(h), "") == 0);
  /* Node calls before any connect. */
  CHECK_CODE(VQ_ERROR_CONNECTION, vqAPIGetValueD(h, "/dev8001/x", &value));
  CHECK(strcmp(lastErrorOf(h), "Connection invalid") == 0);
  CHECK_CODE(VQ_ERROR_CONNECTION, vqAPIListNodes(h, "/", lastError, sizeof lastError, 0));
  /* An unreachable data server: the handle stays usable. */
  CHECK(vqAPIConnect(h, "127.0.0.1", 1) != VQ_SUCCESS);
  CHECK(strlen(lastErrorOf(h)) > 0);
  CHECK_CODE(VQ_ERROR_CONNECTION, vqAPIGetValueD(h, "/dev8001/x", &value));
  CHECK_CODE(0, vqAPIDestroy(h));
}

static int offline(const char* dir, const char* buildVersion, uint32_t buildRevision, const char* buildCommit) {
  checkErrorTexts();
  checkLibraryInformation(buildVersion, buildRevision, buildCommit);
  checkMemoryFiles(dir);
  checkRecords();
  checkCompile(dir);
  checkHandleFrame();
  return failures == 0 ? 0 : 1;
}

/* ---- Against the data server --------------------------------------------------------------- */

static void checkEveryNodeType(VQConnectionProxy* h) {
  double d = 0, re = 0, im = 0;
  int64_t i = 0;
  uint8_t bytes[8];
  uint32_t length = 0;
  char text[64];
  char16_t text16[64];
  static const char16_t greeting[] = u"Gr\u00fc\u00dfe \U0001F600";
  static const char16_t unpaired[] = {u'A', 0xD800, u'B', 0};
  static const double wave[] = {0.0, 0.25, 0.5};
  VQDemodSample sample;
  VQDIOSample dio;

  CHECK_CODE(0, vqAPISetValueD(h, "/dev8001/oscs/0/freq", 12.5e6));
  CHECK_CODE(0, vqAPIGetValueD(h, "/dev8001/oscs/0/freq", &d));
  CHECK(d == 12.5e6);
  CHECK_CODE(0, vqAPISetValueI(h, "/dev8001/sigouts/0/on", 1));
  CHECK_CODE(0, vqAPIGetValueI(h, "/dev8001/sigouts/0/on", &i));
  CHECK(i == 1);
  CHECK_CODE(0, vqAPISetComplexData(h, "/dev8001/impedance/z", 1.5, -2.5));
  CHECK_CODE(0, vqAPIGetComplexData(h, "/dev8001/impedance/z", &re, &im));
  CHECK(re == 1.5 && im == -2.5);

  {
    static const uint8_t four[] = {9, 8, 7, 6};
    CHECK_CODE(0, vqAPISetValueB(h, "/dev8001/raw/blob", four, 4));
    CHECK_CODE(VQ_ERROR_LENGTH, vqAPIGetValueB(h, "/dev8001/raw/blob", bytes, &length, 3));
    CHECK(length == 4);
    CHECK_CODE(0, vqAPIGetValueB(h, "/dev8001/raw/blob", bytes, &length, 4));
    CHECK(length == 4 && memcmp(bytes, four, 4) == 0);
  }

  /* Text with length: the length counts the terminator; sizes 0, 1, exactly, one more. */
  CHECK_CODE(0, vqAPISetValueString(h, "/dev8001/system/name", "hello"));
  {
    static const struct {
      uint32_t size;
      unsigned code;
    } sizes[] = {{0, 0x8010}, {1, 0x8010}, {5, 0x8010}, {6, 0}};
    size_t k;
    for (k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
      length = 0;
      strcpy(text, "untouched");
      CHECK_CODE(sizes[k].code, vqAPIGetValueString(h, "/dev8001/system/name", text, &length, sizes[k].size));
      CHECK(length == 6);
      CHECK(strcmp(text, sizes[k].code == 0 ? "hello" : "untouched") == 0);
    }
  }

  CHECK_CODE(0, vqAPISetValueStringUnicode(h, "/dev8001/system/name", greeting));
  CHECK_CODE(0, vqAPIGetValueString(h, "/dev8001/system/name", text, &length, sizeof text));
  CHECK(strcmp(text, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80") == 0);
  CHECK_CODE(0, vqAPIGetValueStringUnicode(h, "/dev8001/system/name", text16, &length, 64));
  CHECK(length == length16(greeting) + 1 && memcmp(text16, greeting, sizeof greeting) == 0);
  CHECK_CODE(VQ_ERROR_LENGTH, vqAPIGetValueStringUnicode(h, "/dev8001/system/name", text16, &length, 8));
  CHECK(length == 9);
  /* An unpaired surrogate is left out. */
  CHECK_CODE(0, vqAPISetValueStringUnicode(h, "/dev8001/system/name", unpaired));
  CHECK_CODE(0, vqAPIGetValueString(h, "/dev8001/system/name", text, &length, sizeof text));
  CHECK(strcmp(text, "AB") == 0);

  CHECK_CODE(0, vqAPISetVector(h, "/dev8001/awgs/0/waveform/waves/0", wave, VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 3));

  memset(&sample, 0, sizeof sample);
  CHECK_CODE(0, vqAPIGetDemodSample(h, "/dev8001/demods/0/sample", &sample));
  CHECK(sample.frequency == 1e6);
  /* A read that fails leaves the caller's record alone. */
  memset(&dio, 0x5A, sizeof dio);
  CHECK(vqAPIGetDIOSample(h, "/dev8001/nosuchnode", &dio) != VQ_SUCCESS);
  CHECK(dio.bits == 0x5A5A5A5Au);
}

static void pause10ms(void) { thrd_sleep(&(struct timespec){.tv_nsec = 10000000}, NULL); }

static int near(double value, double expected) { return value - expected < 1e-12 && expected - value < 1e-12; }

/* The device's clock starts at 5 * 2^32 ticks (the scenario's clock offset) and ticks at 60 MHz;
 * the streams of the scenario send 100 samples a second. */
static const uint64_t kClockStart = UINT64_C(0x500000000);
static const uint64_t kTicksPerHour = UINT64_C(216000000000);
static const uint64_t kTicksPerSample = 600000;

/* Whether a time stamp lies in the first hour of the device's clock. */
static int inFirstHour(uint64_t timeStamp) { return timeStamp >= kClockStart && timeStamp - kClockStart < kTicksPerHour; }

/* The sample getters against streams whose fields the scenario fixes, every field read where
 * the caller's record has it; the records are filled with other bytes first. A stream answers a
 * zero sample (time stamp 0) until it has sent one, and its first has the clock's start as time
 * stamp: each getter is called again until a later sample arrives. Time stamps lie past 2^32
 * ticks, and the values that matter are no floats. */
static void checkSampleReads(VQConnectionProxy* h) {
  /* The demodulator measures a device under test of 1 kOhm parallel to 100 pF at 1 MHz with
   * amplitude 0.1: x + iy = 0.1 / (1 + iw), w = 2 pi f r c. */
  const double w = 2 * 3.14159265358979323846 * 1e6 * 1e3 * 1e-10;
  const time_t end = time(NULL) + 60;
  VQDemodSample demod;
  VQAuxInSample aux;
  VQDIOSample dio;
  VQResult_enum code;
  double turned;

  memset(&demod, 0x5A, sizeof demod);
  while ((code = vqAPIGetDemodSample(h, "/dev8001/demods/0/sample", &demod)) == VQ_SUCCESS &&
         (demod.timeStamp == 0 || demod.timeStamp == kClockStart) && time(NULL) < end) {
    pause10ms();
  }
  CHECK_CODE(0, code);
  CHECK(demod.timeStamp > kClockStart && inFirstHour(demod.timeStamp));
  /* The reference turns at 1e-50 Hz: the phase, the angle turned by this sample, lies far below
   * the smallest float. */
  turned = 2 * 3.14159265358979323846 * 1e-50 * ((double)((demod.timeStamp - kClockStart) / kTicksPerSample) / 100);
  CHECK(demod.phase > 0 && demod.phase - turned < 1e-12 * turned && turned - demod.phase < 1e-12 * turned);
  CHECK(near(demod.x, 0.1 / (1 + w * w)));
  CHECK(near(demod.y, -0.1 * w / (1 + w * w)));
  CHECK(demod.frequency == 1e6);
  CHECK(demod.phase >= -3.1415927 && demod.phase <= 3.1415927);
  CHECK(demod.dioBits == 0xAABBCCDDu);
  CHECK(demod.trigger == 0x11223344u);
  CHECK(demod.auxIn0 == 0.3);
  CHECK(demod.auxIn1 == -0.7);

  /* Aux inputs of amplitude 2 turning once in 10000 s: ch0 = 2 cos a, ch1 = 2 sin a of an angle
   * a above 0 and, for the first 1250 s of the server, below 45 degrees. */
  memset(&aux, 0x5A, sizeof aux);
  while ((code = vqAPIGetAuxInSample(h, "/dev8001/auxins/0/sample", &aux)) == VQ_SUCCESS && aux.timeStamp == 0 &&
         time(NULL) < end) {
    pause10ms();
  }
  CHECK_CODE(0, code);
  CHECK(aux.timeStamp > 0 && aux.timeStamp != 0x5A5A5A5A5A5A5A5Aull);
  CHECK(aux.ch0 > aux.ch1 && aux.ch0 <= 2.0);
  CHECK(aux.ch1 > 0);
  CHECK(aux.ch0 * aux.ch0 + aux.ch1 * aux.ch1 > 4 - 1e-9 && aux.ch0 * aux.ch0 + aux.ch1 * aux.ch1 < 4 + 1e-9);
  CHECK(inFirstHour(aux.timeStamp));

  /* Square waves of amplitude 0.1 in their first quarter turn: both inputs hold 0.1. */
  memset(&aux, 0x5A, sizeof aux);
  while ((code = vqAPIGetAuxInSample(h, "/dev8001/auxins/1/sample", &aux)) == VQ_SUCCESS && aux.timeStamp == 0 &&
         time(NULL) < end) {
    pause10ms();
  }
  CHECK_CODE(0, code);
  CHECK(inFirstHour(aux.timeStamp));
  CHECK(aux.ch0 == 0.1);
  CHECK(aux.ch1 == 0.1);

  memset(&dio, 0x5A, sizeof dio);
  while ((code = vqAPIGetDIOSample(h, "/dev8001/dios/0/input", &dio)) == VQ_SUCCESS && dio.timeStamp == 0 &&
         time(NULL) < end) {
    pause10ms();
  }
  CHECK_CODE(0, code);
  CHECK(dio.timeStamp > 0 && dio.timeStamp != 0x5A5A5A5A5A5A5A5Aull);
  CHECK(inFirstHour(dio.timeStamp));
  CHECK(dio.bits == 0xC3A5F00Fu);
  CHECK(dio.reserved == 0);
}

static void checkWriteModes(VQConnectionProxy* h) {
  double d = 50.0;
  int64_t i = 9;
  double re = 0, im = 0;
  uint8_t bytes[4] = {1, 2, 3, 0};
  uint32_t length = 3;
  static const uint32_t wave[] = {1, 2};

  /* Synchronous sets return what the node took. */
  CHECK_CODE(0, vqAPISyncSetValueD(h, "/dev8001/sigouts/0/range", &d));
  CHECK(d == 10.0);
  CHECK_CODE(0, vqAPISyncSetValueI(h, "/dev8001/sigouts/0/offset", &i));
  CHECK(i == 5);
  CHECK_CODE(0, vqAPISyncSetValueB(h, "/dev8001/raw/blob", bytes, &length, sizeof bytes));
  CHECK(length == 3 && bytes[0] == 1 && bytes[2] == 3);
  CHECK_CODE(0, vqAPISyncSetValueString(h, "/dev8001/system/name", "sync"));
  CHECK_CODE(0, vqAPISyncSetValueStringUnicode(h, "/dev8001/system/name", u"sync16"));

  /* Asynchronous sets, then a sync so that they have arrived. */
  CHECK_CODE(0, vqAPIAsyncSetDoubleData(h, "/dev8001/oscs/0/freq", 3e6));
  CHECK_CODE(0, vqAPIAsyncSetIntegerData(h, "/dev8001/sigouts/0/on", 0));
  CHECK_CODE(0, vqAPIAsyncSetByteArray(h, "/dev8001/raw/blob", bytes, 2));
  CHECK_CODE(0, vqAPIAsyncSetString(h, "/dev8001/system/name", "async"));
  CHECK_CODE(0, vqAPIAsyncSetStringUnicode(h, "/dev8001/system/name", u"async16"));
  CHECK_CODE(0, vqAPISync(h));
  CHECK_CODE(0, vqAPIGetValueD(h, "/dev8001/oscs/0/freq", &d));
  CHECK(d == 3e6);
  {
    char text[16];
    CHECK_CODE(0, vqAPIGetValueString(h, "/dev8001/system/name", text, &length, sizeof text));
    CHECK(strcmp(text, "async16") == 0);
  }

  /* A transaction. */
  CHECK_CODE(0, vqAPIBeginTransaction(h));
  CHECK_CODE(0, vqAPITransactionalSetDouble(h, "/dev8001/oscs/0/freq", 4e6));
  CHECK_CODE(0, vqAPITransactionalSetInt(h, "/dev8001/sigouts/0/on", 1));
  CHECK_CODE(0, vqAPITransactionalSetComplex(h, "/dev8001/impedance/z", 3.0, 4.0));
  CHECK_CODE(0, vqAPITransactionalSetBytes(h, "/dev8001/raw/blob", bytes, 1));
  CHECK_CODE(0, vqAPITransactionalSetVector(h, "/dev8001/awgs/0/waveform/waves/1", wave, VQ_VECTOR_ELEMENT_TYPE_UINT32, 2));
  CHECK_CODE(0, vqAPIEndTransaction(h));
  CHECK_CODE(0, vqAPIGetValueD(h, "/dev8001/oscs/0/freq", &d));
  CHECK(d == 4e6);
  CHECK_CODE(0, vqAPIGetValueI(h, "/dev8001/sigouts/0/on", &i));
  CHECK(i == 1);
  CHECK_CODE(0, vqAPIGetComplexData(h, "/dev8001/impedance/z", &re, &im));
  CHECK(re == 3.0 && im == 4.0);
}

/* The four ways of writing a node value. */
enum WriteMode { WRITE_PLAIN, WRITE_SYNC, WRITE_ASYNC, WRITE_TRANSACTION };

/* The first failing code of a transaction's three calls. */
static VQResult_enum firstFailure(VQResult_enum begun, VQResult_enum set, VQResult_enum ended) {
  return begun != VQ_SUCCESS ? begun : set != VQ_SUCCESS ? set : ended;
}

/* Writes a double in one mode, so that it has arrived when the call returns; `confirmed` receives
 * the value a synchronous write returns, else the value written. */
static VQResult_enum writeDouble(VQConnectionProxy* h, enum WriteMode mode, const char* path, double value,
                                 double* confirmed) {
  *confirmed = value;
  switch (mode) {
    case WRITE_PLAIN:
      return vqAPISetValueD(h, path, value);
    case WRITE_SYNC:
      return vqAPISyncSetValueD(h, path, confirmed);
    case WRITE_ASYNC: {
      const VQResult_enum code = vqAPIAsyncSetDoubleData(h, path, value);
      return code != VQ_SUCCESS ? code : vqAPISync(h);
    }
    case WRITE_TRANSACTION: {
      const VQResult_enum begun = vqAPIBeginTransaction(h);
      const VQResult_enum set = vqAPITransactionalSetDouble(h, path, value);
      return firstFailure(begun, set, vqAPIEndTransaction(h));
    }
  }
  return VQ_ERROR_GENERAL;
}

/* As writeDouble, for an integer. */
static VQResult_enum writeInt64(VQConnectionProxy* h, enum WriteMode mode, const char* path, int64_t value,
                                int64_t* confirmed) {
  *confirmed = value;
  switch (mode) {
    case WRITE_PLAIN:
      return vqAPISetValueI(h, path, value);
    case WRITE_SYNC:
      return vqAPISyncSetValueI(h, path, confirmed);
    case WRITE_ASYNC: {
      const VQResult_enum code = vqAPIAsyncSetIntegerData(h, path, value);
      return code != VQ_SUCCESS ? code : vqAPISync(h);
    }
    case WRITE_TRANSACTION: {
      const VQResult_enum begun = vqAPIBeginTransaction(h);
      const VQResult_enum set = vqAPITransactionalSetInt(h, path, value);
      return firstFailure(begun, set, vqAPIEndTransaction(h));
    }
  }
  return VQ_ERROR_GENERAL;
}

/* Values only 64-bit types carry, written in every mode and read back: 0.1 and 1/3 are no
 * floats, 1e300 lies past a float's range, the integers need more than 32 bits, and each part
 * of a complex value is one of them. Every case writes what the one before did not, so a write
 * that never arrived shows too. */
static void checkWideValues(VQConnectionProxy* h) {
  static const struct {
    enum WriteMode mode;
    double d;
    int64_t i;
  } scalars[] = {
      {WRITE_PLAIN, 0.1, INT64_C(0x123456789)},       {WRITE_PLAIN, -1e300, INT64_MIN},
      {WRITE_SYNC, 0.1, INT64_C(0x123456789)},        {WRITE_SYNC, -1.0 / 3, -INT64_C(0x123456789)},
      {WRITE_ASYNC, 0.1, INT64_C(0x123456789)},       {WRITE_ASYNC, 1e300, INT64_MAX},
      {WRITE_TRANSACTION, 0.1, INT64_C(0x123456789)}, {WRITE_TRANSACTION, 1.0 / 3, INT64_C(0x100000000)},
  };
  static const struct {
    enum WriteMode mode;
    double real;
    double imag;
  } complexes[] = {
      {WRITE_PLAIN, 0.1, -1.0 / 3},
      {WRITE_PLAIN, -1e300, 0.1},
      {WRITE_TRANSACTION, 1.0 / 3, 1e300},
      {WRITE_TRANSACTION, 0.1, -0.1},
  };
  size_t k;
  for (k = 0; k < sizeof scalars / sizeof scalars[0]; ++k) {
    double d = 0, confirmedD = 0;
    int64_t i = 0, confirmedI = 0;
    CHECK_CODE(0, writeDouble(h, scalars[k].mode, "/dev8001/oscs/0/freq", scalars[k].d, &confirmedD));
    CHECK(confirmedD == scalars[k].d);
    CHECK_CODE(0, vqAPIGetValueD(h, "/dev8001/oscs/0/freq", &d));
    if (d != scalars[k].d) fprintf(stderr, "client.c: case %u wrote %.17g, read %.17g\n", (unsigned)k, scalars[k].d, d);
    CHECK(d == scalars[k].d);
    CHECK_CODE(0, writeInt64(h, scalars[k].mode, "/dev8001/sigouts/0/on", scalars[k].i, &confirmedI));
    CHECK(confirmedI == scalars[k].i);
    CHECK_CODE(0, vqAPIGetValueI(h, "/dev8001/sigouts/0/on", &i));
    if (i != scalars[k].i) fprintf(stderr, "client.c: case %u wrote %lld, read %lld\n", (unsigned)k, (long long)scalars[k].i, (long long)i);
    CHECK(i == scalars[k].i);
  }
  for (k = 0; k < sizeof complexes / sizeof complexes[0]; ++k) {
    double re = 0, im = 0;
    if (complexes[k].mode == WRITE_PLAIN) {
      CHECK_CODE(0, vqAPISetComplexData(h, "/dev8001/impedance/z", complexes[k].real, complexes[k].imag));
    } else {
      const VQResult_enum begun = vqAPIBeginTransaction(h);
      const VQResult_enum set = vqAPITransactionalSetComplex(h, "/dev8001/impedance/z", complexes[k].real, complexes[k].imag);
      CHECK_CODE(0, firstFailure(begun, set, vqAPIEndTransaction(h)));
    }
    CHECK_CODE(0, vqAPIGetComplexData(h, "/dev8001/impedance/z", &re, &im));
    CHECK(re == complexes[k].real);
    CHECK(im == complexes[k].imag);
  }
}

/* Writes bytes in one mode, so that they have arrived when the call returns. A synchronous
 * write hands back what the node took: it must be what was sent. */
static VQResult_enum writeBytes(VQConnectionProxy* h, enum WriteMode mode, const char* path, const uint8_t* bytes,
                                uint32_t length) {
  switch (mode) {
    case WRITE_PLAIN:
      return vqAPISetValueB(h, path, bytes, length);
    case WRITE_SYNC: {
      uint8_t confirmed[16];
      uint32_t confirmedLength = length;
      VQResult_enum code;
      memcpy(confirmed, bytes, length);
      code = vqAPISyncSetValueB(h, path, confirmed, &confirmedLength, sizeof confirmed);
      CHECK(confirmedLength == length && memcmp(confirmed, bytes, length) == 0);
      return code;
    }
    case WRITE_ASYNC: {
      const VQResult_enum code = vqAPIAsyncSetByteArray(h, path, bytes, length);
      return code != VQ_SUCCESS ? code : vqAPISync(h);
    }
    case WRITE_TRANSACTION: {
      const VQResult_enum begun = vqAPIBeginTransaction(h);
      const VQResult_enum set = vqAPITransactionalSetBytes(h, path, bytes, length);
      return firstFailure(begun, set, vqAPIEndTransaction(h));
    }
  }
  return VQ_ERROR_GENERAL;
}

/* As writeBytes, for the narrow `text`, or else the UTF-16 `text16` (no transaction takes
 * texts). */
static VQResult_enum writeNodeText(VQConnectionProxy* h, enum WriteMode mode, const char* path, const char* text,
                                   const char16_t* text16) {
  VQResult_enum code = VQ_ERROR_GENERAL;
  switch (mode) {
    case WRITE_PLAIN:
      return text != NULL ? vqAPISetValueString(h, path, text) : vqAPISetValueStringUnicode(h, path, text16);
    case WRITE_SYNC:
      return text != NULL ? vqAPISyncSetValueString(h, path, text) : vqAPISyncSetValueStringUnicode(h, path, text16);
    case WRITE_ASYNC:
      code = text != NULL ? vqAPIAsyncSetString(h, path, text) : vqAPIAsyncSetStringUnicode(h, path, text16);
      return code != VQ_SUCCESS ? code : vqAPISync(h);
    case WRITE_TRANSACTION:
      break;
  }
  return code;
}

/* Bytes and texts written in every mode that takes them and read back whole: every byte, the
 * first and the last included, arrives. Bytes hold zeros; texts start with a character of one,
 * two or four bytes. Every write differs from the value before it, so a write that never arrived
 * shows too. */
static void checkBytesAndTextsInEveryMode(VQConnectionProxy* h) {
  static const struct {
    enum WriteMode mode;
    uint32_t length;
    uint8_t bytes[8];
  } blobs[] = {
      {WRITE_PLAIN, 5, {0x10, 0, 0x20, 0xFF, 0x30}},
      {WRITE_SYNC, 4, {0x11, 0, 0, 0x21}},
      {WRITE_SYNC, 1, {0x7F}},
      {WRITE_ASYNC, 6, {0x12, 0x22, 0, 0x32, 0x42, 0x52}},
      {WRITE_ASYNC, 1, {0}},
      {WRITE_TRANSACTION, 3, {0x13, 0, 0x23}},
      {WRITE_TRANSACTION, 8, {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8}},
      {WRITE_PLAIN, 0, {0}},
  };
  static const struct {
    enum WriteMode mode;
    const char* text;
    const char16_t* text16;
  } texts[] = {
      {WRITE_PLAIN, "plain", u"plain \u00e9"},
      {WRITE_SYNC, "sync", u"sync16"},
      {WRITE_SYNC, "\xC3\xA9t\xC3\xA9", u"\U0001F600 smile"},
      {WRITE_SYNC, "x", u"y"},
      {WRITE_ASYNC, "async", u"async16"},
      {WRITE_ASYNC, "\xF0\x9F\x98\x80", u"\u00e9"},
      {WRITE_ASYNC, "z", u""},
  };
  size_t k;
  for (k = 0; k < sizeof blobs / sizeof blobs[0]; ++k) {
    uint8_t read[16];
    uint32_t length = 99;
    memset(read, 0xA5, sizeof read);
    CHECK_CODE(0, writeBytes(h, blobs[k].mode, "/dev8001/raw/blob", blobs[k].bytes, blobs[k].length));
    CHECK_CODE(0, vqAPIGetValueB(h, "/dev8001/raw/blob", read, &length, sizeof read));
    if (length != blobs[k].length || memcmp(read, blobs[k].bytes, blobs[k].length) != 0) {
      fprintf(stderr, "client.c: bytes case %u wrote %u bytes, read %u\n", (unsigned)k, (unsigned)blobs[k].length,
              (unsigned)length);
    }
    CHECK(length == blobs[k].length && memcmp(read, blobs[k].bytes, blobs[k].length) == 0);
  }
  for (k = 0; k < sizeof texts / sizeof texts[0]; ++k) {
    char read[64];
    char16_t read16[64];
    uint32_t length = 0;
    CHECK_CODE(0, writeNodeText(h, texts[k].mode, "/dev8001/system/name", texts[k].text, NULL));
    strcpy(read, "(unread)");
    CHECK_CODE(0, vqAPIGetValueString(h, "/dev8001/system/name", read, &length, sizeof read));
    if (strcmp(read, texts[k].text) != 0) {
      fprintf(stderr, "client.c: text case %u wrote '%s', read '%s'\n", (unsigned)k, texts[k].text, read);
    }
    CHECK(strcmp(read, texts[k].text) == 0);
    CHECK_CODE(0, writeNodeText(h, texts[k].mode, "/dev8001/system/name", NULL, texts[k].text16));
    CHECK_CODE(0, vqAPIGetValueStringUnicode(h, "/dev8001/system/name", read16, &length, 64));
    CHECK(length == length16(texts[k].text16) + 1 && memcmp(read16, texts[k].text16, length * sizeof(char16_t)) == 0);
  }
}

/* Polls until an event of `path` and `valueType` arrives (at most 100 polls). */
static int pollFor(VQConnectionProxy* h, VQEvent* event, const char* path, uint32_t valueType) {
  int n;
  for (n = 0; n < 100; ++n) {
    if (vqAPIPollDataEx(h, event, 50) != VQ_SUCCESS) return 0;
    if (event->valueType == valueType && event->count > 0 && strcmp(event->path, path) == 0) return 1;
  }
  return 0;
}

/* Polls until a poll comes back empty, taking at most 100 events; 0 when they kept coming. The
 * replies to tagged requests among them are counted into `replies`, the values of the node
 * `path` (as polls name it) into `values`. */
static int pollAway(VQConnectionProxy* h, VQEvent* event, const char* path, int* replies, int* values) {
  int n;
  for (n = 0; n < 100; ++n) {
    if (vqAPIPollDataEx(h, event, 100) != VQ_SUCCESS || event->valueType == 0) return 1;
    if (event->valueType == VQ_VALUE_TYPE_ASYNC_REPLY) {
      ++*replies;
    } else if (strcmp(event->path, path) == 0) {
      ++*values;
    }
  }
  return 0;
}

/* Polls away what earlier requests left. Every node was unsubscribed before, so only a few late
 * values and replies can still come: events that keep coming show a node that is still
 * subscribed. */
static void drainEvents(VQConnectionProxy* h, VQEvent* event) {
  int replies = 0;
  int values = 0;
  if (pollAway(h, event, "", &replies, &values)) return;
  fprintf(stderr, "client.c: events keep coming after every node was unsubscribed, the last of %s: is it still "
          "subscribed?\n", event->path);
  ++failures;
}

/* The tagged requests. */
enum TaggedRequest { TAGGED_GET, TAGGED_SUBSCRIBE, TAGGED_UNSUBSCRIBE };

/* Polls until the answer to a tagged request on `path` arrives (at most 100 polls), passing other
 * events by; 1 when it came. Its element: two time stamps, then the command of the request's
 * waiting form and the result (16 bits each), then the request's tag. */
static int pollForReply(VQConnectionProxy* h, VQEvent* event, const char* path, uint16_t* command, uint16_t* result,
                        uint32_t* tag) {
  int n;
  for (n = 0; n < 100; ++n) {
    if (vqAPIPollDataEx(h, event, 50) != VQ_SUCCESS) return 0;
    if (event->valueType != VQ_VALUE_TYPE_ASYNC_REPLY || event->count != 1 || strcmp(event->path, path) != 0) continue;
    memcpy(command, event->data + 16, sizeof *command);
    memcpy(result, event->data + 18, sizeof *result);
    memcpy(tag, event->data + 20, sizeof *tag);
    return 1;
  }
  return 0;
}

/* Each tagged request is answered with the caller's tag, all 32 bits of it, whether the node
 * exists or not. */
static void checkTaggedReplies(VQConnectionProxy* h, VQEvent* event) {
  static const struct {
    enum TaggedRequest request;
    const char* path;
    const char* polledPath;
    uint32_t tag;
    uint16_t command;
    uint16_t result;
  } cases[] = {
      {TAGGED_GET, "/dev8001/oscs/0/freq", "/DEV8001/OSCS/0/FREQ", 0x12345678u, 6, 0},
      {TAGGED_SUBSCRIBE, "/dev8001/sigouts/0/offset", "/DEV8001/SIGOUTS/0/OFFSET", 0xFFFFFFFFu, 12, 0},
      {TAGGED_UNSUBSCRIBE, "/dev8001/sigouts/0/offset", "/DEV8001/SIGOUTS/0/OFFSET", 0x80000000u, 14, 0},
      {TAGGED_GET, "/dev8001/nosuchnode", "/DEV8001/NOSUCHNODE", 3, 6, VQ_WARNING_NOT_FOUND},
      {TAGGED_SUBSCRIBE, "/dev8001/nosuchnode", "/DEV8001/NOSUCHNODE", 4, 12, VQ_WARNING_NOT_FOUND},
  };
  size_t k;
  drainEvents(h, event);
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    uint16_t command = 0;
    uint16_t result = 0;
    uint32_t tag = 0;
    switch (cases[k].request) {
      case TAGGED_GET:
        CHECK_CODE(0, vqAPIAsyncGetValueAsPollData(h, cases[k].path, cases[k].tag));
        break;
      case TAGGED_SUBSCRIBE:
        CHECK_CODE(0, vqAPIAsyncSubscribe(h, cases[k].path, cases[k].tag));
        break;
      case TAGGED_UNSUBSCRIBE:
        CHECK_CODE(0, vqAPIAsyncUnSubscribe(h, cases[k].path, cases[k].tag));
        break;
    }
    CHECK(pollForReply(h, event, cases[k].polledPath, &command, &result, &tag));
    if (tag != cases[k].tag) {
      fprintf(stderr, "client.c: tagged case %u sent tag 0x%X, the reply carries 0x%X\n", (unsigned)k,
              (unsigned)cases[k].tag, (unsigned)tag);
    }
    CHECK(tag == cases[k].tag);
    CHECK(command == cases[k].command);
    CHECK(result == cases[k].result);
  }
}

/* The waiting forms of the tagged requests wait for the data server's answer and return its
 * result: a get or subscribe of a node that does not exist gives 0x4003 (unsubscribing it is
 * harmless), and no reply of theirs is left to be polled; a get leaves the value it asked for,
 * and nothing else. */
static void checkWaitingRequests(VQConnectionProxy* h, VQEvent* event) {
  static const struct {
    enum TaggedRequest request;
    const char* path;
    unsigned code;
    int values; /* events of the node a poll then brings */
  } cases[] = {
      {TAGGED_GET, "/dev8001/nosuchnode", VQ_WARNING_NOT_FOUND, 0},
      {TAGGED_SUBSCRIBE, "/dev8001/nosuchnode", VQ_WARNING_NOT_FOUND, 0},
      {TAGGED_UNSUBSCRIBE, "/dev8001/nosuchnode", 0, 0},
      {TAGGED_GET, "/dev8001/sigouts/0/offset", 0, 1},
      {TAGGED_SUBSCRIBE, "/dev8001/sigouts/0/offset", 0, 0},
      {TAGGED_UNSUBSCRIBE, "/dev8001/sigouts/0/offset", 0, 0},
  };
  size_t k;
  drainEvents(h, event);
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    VQResult_enum code = VQ_ERROR_GENERAL;
    int replies = 0;
    int values = 0;
    int emptied;
    switch (cases[k].request) {
      case TAGGED_GET:
        code = vqAPIGetValueAsPollData(h, cases[k].path);
        break;
      case TAGGED_SUBSCRIBE:
        code = vqAPISubscribe(h, cases[k].path);
        break;
      case TAGGED_UNSUBSCRIBE:
        code = vqAPIUnSubscribe(h, cases[k].path);
        break;
    }
    emptied = pollAway(h, event, "/DEV8001/SIGOUTS/0/OFFSET", &replies, &values);
    if (code != (VQResult_enum)cases[k].code || !emptied || replies != 0 || values != cases[k].values) {
      fprintf(stderr, "client.c: waiting case %u gave 0x%X (expected 0x%X), then %d replies and %d values (expected "
              "%d) were polled\n", (unsigned)k, (unsigned)code, cases[k].code, replies, values, cases[k].values);
      ++failures;
    }
  }
}

static void checkPolling(VQConnectionProxy* h) {
  VQEvent* event = vqAPIAllocateEventEx();
  if (event == NULL) {
    ++failures;
    return;
  }
  /* Nothing subscribed, no time to wait: an empty event. */
  event->valueType = 99;
  event->count = 99;
  CHECK_CODE(0, vqAPIPollDataEx(h, event, 0));
  CHECK(event->valueType == 0 && event->count == 0);

  /* A toggling integer node: timestamped integers, path upper case. */
  CHECK_CODE(0, vqAPISubscribe(h, "/dev8001/awgs/0/enable"));
  CHECK(pollFor(h, event, "/DEV8001/AWGS/0/ENABLE", VQ_VALUE_TYPE_TIMESTAMPED_INTEGER));
  {
    int64_t value;
    memcpy(&value, event->data + 8, sizeof value); /* timestamp, then the value */
    CHECK(value == 0 || value == 1);
  }
  CHECK_CODE(0, vqAPIUnSubscribe(h, "/dev8001/awgs/0/enable"));

  /* A double node after a set: timestamped doubles carrying the value. */
  CHECK_CODE(0, vqAPISubscribe(h, "/dev8001/oscs/0/freq"));
  CHECK_CODE(0, vqAPISetValueD(h, "/dev8001/oscs/0/freq", 7.25e6));
  CHECK(pollFor(h, event, "/DEV8001/OSCS/0/FREQ", VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE));
  {
    double value;
    memcpy(&value, event->data + 8, sizeof value);
    CHECK(value == 7.25e6);
  }
  CHECK_CODE(0, vqAPIUnSubscribe(h, "/dev8001/oscs/0/freq"));

  /* A value as poll data, and the tagged requests. */
  CHECK_CODE(0, vqAPIGetValueAsPollData(h, "/dev8001/sigouts/0/range"));
  CHECK(pollFor(h, event, "/DEV8001/SIGOUTS/0/RANGE", VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE));
  CHECK_CODE(0, vqAPIAsyncGetValueAsPollData(h, "/dev8001/sigouts/0/range", 77));
  CHECK(pollFor(h, event, "/DEV8001/SIGOUTS/0/RANGE", VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE));
  CHECK_CODE(0, vqAPIAsyncSubscribe(h, "/dev8001/sigouts/0/on", 78));
  CHECK_CODE(0, vqAPIAsyncUnSubscribe(h, "/dev8001/sigouts/0/on", 79));
  checkTaggedReplies(h, event);
  checkWaitingRequests(h, event);
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIPollDataEx(h, NULL, 0));
  vqAPIDeallocateEventEx(event);
}

static void checkListings(VQConnectionProxy* h) {
  static char buffer[65536];
  char tiny[1];
  size_t length;
  const uint32_t flags = 7; /* recursive, absolute, leaves only */
  CHECK_CODE(VQ_ERROR_LENGTH, vqAPIListNodes(h, "/dev8001/sigouts", tiny, sizeof tiny, flags));
  CHECK_CODE(0, vqAPIListNodes(h, "/dev8001/sigouts", buffer, sizeof buffer, flags));
  CHECK(strcmp(buffer, "/dev8001/sigouts/0/offset\n/dev8001/sigouts/0/on\n/dev8001/sigouts/0/range") == 0);
  /* The list-text rule: a buffer of exactly the text's length is too small. */
  length = strlen(buffer);
  CHECK_CODE(VQ_ERROR_LENGTH, vqAPIListNodes(h, "/dev8001/sigouts", buffer, (uint32_t)length, flags));
  CHECK_CODE(0, vqAPIListNodes(h, "/dev8001/sigouts", buffer, (uint32_t)length + 1, flags));
  CHECK_CODE(0, vqAPIListNodesJSON(h, "/dev8001/sigouts", buffer, sizeof buffer, flags));
  CHECK(buffer[0] == '{' && strstr(buffer, "/dev8001/sigouts/0/range") != NULL);
  CHECK_CODE(VQ_ERROR_LENGTH, vqAPIListNodesJSON(h, "/dev8001/sigouts", tiny, sizeof tiny, flags));
}

static void checkLastError(VQConnectionProxy* h) {
  double d = 0;
  char small[4];
  size_t length;
  CHECK(vqAPIGetValueD(h, "/dev8001/nosuchnode", &d) != VQ_SUCCESS);
  length = strlen(lastErrorOf(h));
  CHECK(length > 0);
  /* Buffers of exactly the message's length and one more. */
  CHECK_CODE(VQ_ERROR_LENGTH, vqAPIGetLastError(h, lastError, (uint32_t)length));
  CHECK_CODE(0, vqAPIGetLastError(h, lastError, (uint32_t)length + 1));
  CHECK_CODE(VQ_ERROR_LENGTH, vqAPIGetLastError(h, small, 0));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetLastError(h, NULL, 16));
  /* A call refused for a null argument leaves the last error as it was. */
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetValueD(h, NULL, &d));
  CHECK(strlen(lastErrorOf(h)) == length);
  /* A call that succeeds empties it. */
  CHECK_CODE(0, vqAPIGetValueD(h, "/dev8001/oscs/0/freq", &d));
  CHECK(strcmp(lastErrorOf(h), "") == 0);
}

static void checkBadInput(VQConnectionProxy* h) {
  double d = 0;
  int64_t i = 0;
  uint32_t length = 0;
  char text[16];
  char path[301];
  char* longText = malloc(5001);
  static const double wave[] = {1.0};

  /* Null in required positions. */
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetValueD(h, "/dev8001/oscs/0/freq", NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetValueI(h, NULL, &i));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetComplexData(h, "/dev8001/impedance/z", &d, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetValueString(h, "/dev8001/system/name", text, NULL, 16));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetValueB(h, "/dev8001/raw/blob", NULL, &length, 16));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPISetValueString(h, "/dev8001/system/name", NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPISetValueStringUnicode(h, "/dev8001/system/name", NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPISetValueB(h, "/dev8001/raw/blob", NULL, 1));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPISetVector(h, "/dev8001/x", NULL, 5, 1));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPISyncSetValueD(h, "/dev8001/oscs/0/freq", NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIConnectDevice(h, NULL, "1GbE", NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIEchoDevice(h, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPISubscribe(h, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIListNodes(h, NULL, text, 16, 0));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIGetConnectionAPILevel(h, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIConnect(h, NULL, 1));

  /* Paths: empty, climbing and overlong; each a code and a message. */
  {
    const char* paths[3];
    size_t k;
    memset(path, 'a', 300);
    path[0] = '/';
    path[300] = 0;
    paths[0] = "";
    paths[1] = "/dev1/../x";
    paths[2] = path;
    for (k = 0; k < 3; ++k) {
      CHECK(vqAPIGetValueD(h, paths[k], &d) != VQ_SUCCESS);
      CHECK(strlen(lastErrorOf(h)) > 0);
      CHECK(vqAPISetValueD(h, paths[k], 1.0) != VQ_SUCCESS);
    }
  }
  CHECK_CODE(VQ_ERROR_SERVER_INTERNAL, vqAPISetVector(h, "/dev8001/awgs/0/waveform/waves/*", wave, 5, 1));
  CHECK(strcmp(lastErrorOf(h), "Setting vector to wildcard paths is not supported.") == 0);

  /* A text over the limit is refused and nothing is sent. */
  CHECK_CODE(0, vqAPISetValueString(h, "/dev8001/system/name", "kept"));
  if (longText != NULL) {
    memset(longText, 'x', 5000);
    longText[5000] = 0;
    CHECK_CODE(VQ_ERROR_LENGTH, vqAPISetValueString(h, "/dev8001/system/name", longText));
    longText[4096] = 0;
    CHECK_CODE(0, vqAPISetValueString(h, "/dev8001/system/name", longText));
    CHECK_CODE(0, vqAPISetValueString(h, "/dev8001/system/name", "kept"));
    free(longText);
  }
  CHECK_CODE(0, vqAPIGetValueString(h, "/dev8001/system/name", text, &length, sizeof text));
  CHECK(strcmp(text, "kept") == 0);

  /* Refusals an instrument reports with its device status. */
  CHECK_CODE(0x9004, vqAPISetValueI(h, "/dev8001/system/locked", 1));
  CHECK(strlen(lastErrorOf(h)) > 0);
  CHECK_CODE(0x9101, vqAPISetValueI(h, "/dev8001/system/nack", 1));

  /* The handle still works. */
  CHECK_CODE(0, vqAPIGetValueD(h, "/dev8001/oscs/0/freq", &d));
}

/* A module's vector parameter, read whole and into a buffer one byte short; both times the
 * element type is stored over the other one the caller's variable held. */
static void checkModuleVector(VQConnectionProxy* h) {
  uint64_t m = 0;
  double coefficients[40];
  uint32_t size = sizeof coefficients;
  uint32_t count = 99;
  VQVectorElementType_enum type = VQ_VECTOR_ELEMENT_TYPE_UINT8;
  int identity = 1;
  size_t i;
  CHECK_CODE(0, vqAPIModCreate(h, &m, "precompensationAdvisor"));
  memset(coefficients, 0x5A, sizeof coefficients);
  CHECK_CODE(0, vqAPIModGetVector(h, m, "fir/coefficients", coefficients, &size, &type, &count));
  CHECK(type == VQ_VECTOR_ELEMENT_TYPE_DOUBLE);
  CHECK(count == 40);
  CHECK(size == sizeof coefficients);
  /* The default filter passes a wave unchanged: 1, then 39 zeros. */
  for (i = 0; i < 40; ++i) identity = identity && coefficients[i] == (i == 0 ? 1.0 : 0.0);
  CHECK(identity);

  type = VQ_VECTOR_ELEMENT_TYPE_UINT8;
  size = sizeof coefficients - 1;
  count = 99;
  CHECK_CODE(VQ_ERROR_LENGTH, vqAPIModGetVector(h, m, "fir/coefficients", coefficients, &size, &type, &count));
  CHECK(type == VQ_VECTOR_ELEMENT_TYPE_DOUBLE);
  CHECK(size == sizeof coefficients);
  CHECK(count == 0);
  CHECK_CODE(0, vqAPIModClear(h, m));
}

/* Every module function: required pointers, a handle no module has, an unknown type name. */
static void checkModuleBadInput(VQConnectionProxy* h) {
  const uint64_t stale = 0xFFFFFFFFFFFFull;
  uint64_t module = 42;
  int64_t i = 0;
  double d = 0;
  uint32_t length = 0;
  uint32_t size = 8;
  uint32_t count = 0;
  char text[64];
  char16_t text16[8];
  static const char16_t word[] = u"w";
  static const uint8_t bytes[] = {1, 0, 2};
  static const double wave[] = {1.0};
  VQVectorElementType_enum type = VQ_VECTOR_ELEMENT_TYPE_UINT8;
  VQValueType_enum valueType = VQ_VALUE_TYPE_NONE;
  VQModuleEvent* event = NULL;

  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModCreate(h, NULL, "sweep"));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModCreate(h, &module, NULL));
  CHECK_CODE(VQ_WARNING_NOT_FOUND, vqAPIModCreate(h, &module, "noSuchModule"));
  CHECK(strstr(lastErrorOf(h), "Path 'noSuchModule'.") != NULL);
  CHECK(module == 42);
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModFinished(h, stale, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModProgress(h, stale, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModRead(h, stale, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModSave(h, stale, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModSubscribe(h, stale, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModUnSubscribe(h, stale, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModSetDoubleData(h, stale, NULL, 1.0));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModSetIntegerData(h, stale, NULL, 1));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModSetString(h, stale, "p", NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModSetStringUnicode(h, stale, "p", NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModSetByteArray(h, stale, "p", NULL, 1));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModSetVector(h, stale, "p", NULL, VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 1));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModGetDouble(h, stale, "p", NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModGetInteger(h, stale, NULL, &i));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModGetString(h, stale, "p", text, NULL, sizeof text));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModGetStringUnicode(h, stale, "p", NULL, &length, 8));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModGetVector(h, stale, "p", text, &size, &type, NULL));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModListNodes(h, stale, "*", NULL, 8, 0));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModListNodesJSON(h, stale, NULL, text, sizeof text, 0));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModNextNode(h, stale, text, sizeof text, NULL, (uint64_t*)&i));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModGetChunk(h, stale, 0, NULL));

  /* A handle no module has. */
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModClear(h, stale));
  CHECK(strcmp(lastErrorOf(h), "No module found for the handle specified.") == 0);
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModExecute(h, stale));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModTrigger(h, stale));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModFinish(h, stale));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModFinished(h, stale, &i));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModProgress(h, stale, &d));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModRead(h, stale, ""));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModSave(h, stale, "file"));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModSubscribe(h, stale, "/dev8001/demods/0/sample"));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModUnSubscribe(h, stale, "*"));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModSetDoubleData(h, stale, "level", 1.0));
  CHECK(strcmp(lastErrorOf(h), "Illegal module handle encountered in attempt to set parameter 'level'.") == 0);
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModSetIntegerData(h, stale, "count", 1));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModSetString(h, stale, "label", "x"));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModSetStringUnicode(h, stale, "label", word));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModSetByteArray(h, stale, "label", bytes, sizeof bytes));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModSetVector(h, stale, "wave", wave, VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 1));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModSetVector(h, stale, "wave", wave, (VQVectorElementType_enum)9, 1));
  CHECK(strcmp(lastErrorOf(h), "Unknown vector element type 9") == 0);
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModGetDouble(h, stale, "level", &d));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModGetInteger(h, stale, "count", &i));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModGetString(h, stale, "label", text, &length, sizeof text));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModGetStringUnicode(h, stale, "label", text16, &length, 8));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModGetVector(h, stale, "wave", text, &size, &type, &count));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModListNodes(h, stale, "*", text, sizeof text, 0));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModListNodesJSON(h, stale, "*", text, sizeof text, 0));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModNextNode(h, stale, text, sizeof text, &valueType, (uint64_t*)&i));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModGetChunk(h, stale, 0, &event));
  CHECK(event == NULL);
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModEventDeallocate(h, stale, event));
  CHECK(strcmp(lastErrorOf(h), "No module found for the handle specified.") == 0);

  /* A handle that was never made into a connection handle. */
  CHECK_CODE(VQ_ERROR_CONNECTION, vqAPIModExecute(NULL, stale));
}

static void checkDevices(VQConnectionProxy* h) {
  VQAPIVersion_enum level = VQ_API_LEVEL0;
  CHECK_CODE(0, vqAPIGetConnectionAPILevel(h, &level));
  CHECK(level == VQ_API_LEVEL6);
  CHECK_CODE(0, vqAPIUpdateDevices(h));
  CHECK_CODE(0, vqAPIEchoDevice(h, "dev8001"));
  CHECK_CODE(0, vqAPIDisconnectDevice(h, "dev8001"));
  CHECK_CODE(0, vqAPIConnectDevice(h, "dev8001", "1GbE", NULL));
}

/* The discovery functions that answer through an out pointer. */
enum DiscoveryCall { DISCOVERY_FIND, DISCOVERY_GET, DISCOVERY_GET_TEXT, DISCOVERY_GET_INTEGER };

/* What a discovery function answers after a find of the host address "127.0.0.1:PORT", for
 * that device and one nobody found, for a property of the function's type, one of the other
 * type and one that does not exist. `answer` is the text answered (a part of the description for
 * vqAPIDiscoveryGet), or the message a refusal leaves as the last error; `value` the integer
 * answered. */
static const struct {
  enum DiscoveryCall call;
  const char* argument; /* the address of a find, else the device id */
  const char* property;
  unsigned code;
  const char* answer;
  int64_t value;
} discoveryCases[] = {
    {DISCOVERY_GET, "127.0.0.1", NULL, 0, "\"deviceid\": \"127.0.0.1\"", 0},
    {DISCOVERY_GET, "dev9999", NULL, 0x801B, "Device not found.", 0},
    {DISCOVERY_GET_TEXT, "127.0.0.1", "serveraddress", 0, "127.0.0.1", 0},
    {DISCOVERY_GET_TEXT, "127.0.0.1", "devicetype", 0, "", 0},
    {DISCOVERY_GET_TEXT, "127.0.0.1", "serverport", 0x800E, "Property 'serverport' of type String not found.", 0},
    {DISCOVERY_GET_TEXT, "127.0.0.1", "nosuchproperty", 0x800E, "Property 'nosuchproperty' of type String not found.",
     0},
    {DISCOVERY_GET_TEXT, "dev9999", "serveraddress", 0x801B, "Device not found.", 0},
    {DISCOVERY_GET_TEXT, "dev9999", "nosuchproperty", 0x801B, "Device not found.", 0},
    {DISCOVERY_GET_INTEGER, "127.0.0.1", "apilevel", 0, "", 6},
    {DISCOVERY_GET_INTEGER, "127.0.0.1", "discoverable", 0, "", 0},
    {DISCOVERY_GET_INTEGER, "127.0.0.1", "serveraddress", 0x800E,
     "Property 'serveraddress' of type Integer not found.", 0},
    {DISCOVERY_GET_INTEGER, "127.0.0.1", "nosuchproperty", 0x800E,
     "Property 'nosuchproperty' of type Integer not found.", 0},
    {DISCOVERY_GET_INTEGER, "dev9999", "serverport", 0x801B, "Device not found.", 0},
    {DISCOVERY_GET_INTEGER, "dev9999", "nosuchproperty", 0x801B, "Device not found.", 0},
    {DISCOVERY_FIND, "127.0.0.1", NULL, 0x801B, "Plain IP should be provided with explicit port number.", 0},
    {DISCOVERY_FIND, "", NULL, 0x801B, "No valid device serial string.", 0},
};

/* Each case of the table, twice and in its order: the same code both times; a refusal stores
 * nothing through the out pointer, which holds a value no answer has, and leaves its message as
 * the last error; an answer empties the last error, and a text answered twice is the same text
 * in the same place. */
static void checkDiscoveryTable(VQConnectionProxy* h) {
  static const char unchanged[] = "(unchanged)";
  const int64_t unchangedValue = INT64_C(-7777777);
  size_t k;
  int round;
  for (k = 0; k < sizeof discoveryCases / sizeof discoveryCases[0]; ++k) {
    const char* previous = NULL;
    for (round = 0; round < 2; ++round) {
      const char* text = unchanged;
      int64_t value = unchangedValue;
      VQResult_enum code = VQ_SUCCESS;
      int answered = 0;
      switch (discoveryCases[k].call) {
        case DISCOVERY_FIND:
          code = vqAPIDiscoveryFind(h, discoveryCases[k].argument, &text);
          break;
        case DISCOVERY_GET:
          code = vqAPIDiscoveryGet(h, discoveryCases[k].argument, &text);
          break;
        case DISCOVERY_GET_TEXT:
          code = vqAPIDiscoveryGetValueS(h, discoveryCases[k].argument, discoveryCases[k].property, &text);
          break;
        case DISCOVERY_GET_INTEGER:
          code = vqAPIDiscoveryGetValueI(h, discoveryCases[k].argument, discoveryCases[k].property, &value);
          break;
      }
      if (discoveryCases[k].code != 0) {
        answered = code == (VQResult_enum)discoveryCases[k].code && text == unchanged && value == unchangedValue &&
                   strcmp(lastErrorOf(h), discoveryCases[k].answer) == 0;
      } else if (discoveryCases[k].call == DISCOVERY_GET_INTEGER) {
        answered = code == VQ_SUCCESS && value == discoveryCases[k].value && strcmp(lastErrorOf(h), "") == 0;
      } else {
        answered = code == VQ_SUCCESS && text != unchanged && text != NULL &&
                   (discoveryCases[k].call == DISCOVERY_GET ? strstr(text, discoveryCases[k].answer) != NULL
                                                             : strcmp(text, discoveryCases[k].answer) == 0) &&
                   (previous == NULL || text == previous) && strcmp(lastErrorOf(h), "") == 0;
        previous = text;
      }
      if (!answered) {
        char stored[96];
        if (text == unchanged && value == unchangedValue) {
          strcpy(stored, "nothing");
        } else if (text == NULL) {
          strcpy(stored, "a null text");
        } else if (text != unchanged) {
          snprintf(stored, sizeof stored, "the text '%.64s'", text);
        } else {
          snprintf(stored, sizeof stored, "the integer %lld", (long long)value);
        }
        fprintf(stderr,
                "client.c: discovery case %u ('%s', %s), call %d gave 0x%X, expected 0x%X; stored %s; last error "
                "'%s'\n",
                (unsigned)k, discoveryCases[k].argument,
                discoveryCases[k].property != NULL ? discoveryCases[k].property : "-", round + 1, (unsigned)code,
                discoveryCases[k].code, stored, lastErrorOf(h));
      }
      CHECK(answered);
    }
  }
}

static void checkDiscovery(VQConnectionProxy* h, uint16_t serverPort) {
  char hostAndPort[32];
  char otherHostAndPort[32];
  char portEntry[32];
  const char* id = NULL;
  const char* json = NULL;
  const char* address = NULL;
  const char* again = NULL;
  int64_t port = 0;
  const unsigned otherPort = serverPort == 8004 ? 8005 : 8004;
  /* A host address: nothing is sent, the description is what the address says. */
  snprintf(hostAndPort, sizeof hostAndPort, "127.0.0.1:%u", (unsigned)serverPort);
  CHECK_CODE(VQ_ERROR_DEVICE_NOT_FOUND, vqAPIDiscoveryFind(h, "127.0.0.1", &id));
  CHECK_CODE(0, vqAPIDiscoveryFind(h, hostAndPort, &id));
  CHECK(id != NULL && strcmp(id, "127.0.0.1") == 0);
  CHECK_CODE(0, vqAPIDiscoveryGet(h, id, &json));
  CHECK(json != NULL && json[0] == '{');
  CHECK_CODE(0, vqAPIDiscoveryGetValueS(h, id, "serveraddress", &address));
  CHECK(address != NULL && strcmp(address, "127.0.0.1") == 0);
  CHECK_CODE(0, vqAPIDiscoveryGetValueS(h, id, "serveraddress", &again));
  CHECK(again == address);
  CHECK_CODE(0, vqAPIDiscoveryGetValueI(h, id, "serverport", &port));
  CHECK(port == serverPort);

  /* Another server on the same host: its device id is the same, and the find forgets what was
   * answered for the first one, so the description is the second one's. */
  snprintf(otherHostAndPort, sizeof otherHostAndPort, "127.0.0.1:%u", otherPort);
  snprintf(portEntry, sizeof portEntry, "\"serverport\": \"%u\"", otherPort);
  CHECK_CODE(0, vqAPIDiscoveryFind(h, otherHostAndPort, &id));
  CHECK(id != NULL && strcmp(id, "127.0.0.1") == 0);
  json = NULL;
  CHECK_CODE(0, vqAPIDiscoveryGet(h, "127.0.0.1", &json));
  if (json == NULL || strstr(json, portEntry) == NULL) {
    fprintf(stderr, "client.c: after a find of %s the description does not name its port, the one found before "
            "was kept:\n%s\n", otherHostAndPort, json != NULL ? json : "(none)");
  }
  CHECK(json != NULL && strstr(json, portEntry) != NULL);
  CHECK_CODE(0, vqAPIDiscoveryGetValueI(h, "127.0.0.1", "serverport", &port));
  CHECK(port == otherPort);

  CHECK_CODE(0, vqAPIDiscoveryFind(h, hostAndPort, &id));
  checkDiscoveryTable(h);
  /* Null handles and arguments. */
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIDiscoveryFind(NULL, "127.0.0.1", &id));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIDiscoveryGetValueS(NULL, "x", "serveraddress", &address));
  CHECK_CODE(VQ_ERROR_CONNECTION, vqAPIDiscoveryGetValueI(NULL, "x", "serverport", &port));
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIDiscoveryGetValueI(h, "x", NULL, &port));
}

/* The protocol line the data server saw in the handle's hello. */
static const char* helloOf(VQConnectionProxy* h) {
  static char line[256];
  uint32_t length = 0;
  strcpy(line, "(unread)");
  CHECK_CODE(0, vqAPIGetValueString(h, "/sim/connections/hello", line, &length, sizeof line));
  return line;
}

/* The level a handle connected at, as the library reports it and as the data server saw it in
 * the hello: the protocol line asks for the protocol extensions from level 4 on (`hello` is the
 * line up to the revision), and carries the library's revision packed in binary: major, minor
 * and the build's low 16 bits in 8, 8 and 16 bits. */
static void checkConnectionLevel(VQConnectionProxy* h, VQAPIVersion_enum expected, const char* hello) {
  VQAPIVersion_enum level = VQ_API_LEVEL0;
  uint32_t revision = 0;
  char expectedLine[64];
  const char* line = helloOf(h);
  CHECK_CODE(0, vqAPIGetConnectionAPILevel(h, &level));
  if (level != expected) fprintf(stderr, "client.c: connected at level %d, reported %d\n", (int)expected, (int)level);
  CHECK(level == expected);
  CHECK_CODE(0, vqAPIGetRevision(&revision));
  snprintf(expectedLine, sizeof expectedLine, "%s%lu", hello,
           (unsigned long)((revision / 10000000) << 24 | (revision / 100000 % 100) << 16 |
                           (revision % 100000 & 0xFFFF)));
  if (strcmp(line, expectedLine) != 0) fprintf(stderr, "client.c: hello '%s', expected '%s'\n", line, expectedLine);
  CHECK(strcmp(line, expectedLine) == 0);
}

static int online(uint16_t port) {
  VQConnectionProxy* h = NULL;
  VQConnectionProxy* other = NULL;
  double d = 0;
  CHECK_CODE(0, vqAPIInit(&h));
  CHECK_CODE(VQ_ERROR_CONNECTION, vqAPIConnectEx(h, "127.0.0.1", port, VQ_API_LEVEL6, "vqapi_core"));
  CHECK_CODE(0, vqAPIConnectEx(h, "127.0.0.1", port, VQ_API_LEVEL6, "vqAPI_Core"));
  CHECK(strcmp(lastErrorOf(h), "") == 0);

  checkEveryNodeType(h);
  checkSampleReads(h);
  checkWriteModes(h);
  checkWideValues(h);
  checkBytesAndTextsInEveryMode(h);
  checkPolling(h);
  checkListings(h);
  checkLastError(h);
  checkBadInput(h);
  checkModuleBadInput(h);
  checkModuleVector(h);
  checkDevices(h);
  checkDiscovery(h, port);

  /* A refused API level on a second handle, which stays usable. */
  CHECK_CODE(0, vqAPIInit(&other));
  CHECK(vqAPIConnectEx(other, "127.0.0.1", port, (VQAPIVersion_enum)3, NULL) != VQ_SUCCESS);
  CHECK(strlen(lastErrorOf(other)) > 0);
  CHECK_CODE(0, vqAPIConnect(other, "127.0.0.1", port));

  /* The level each handle connected at. */
  {
    const struct {
      VQConnectionProxy* handle;
      VQAPIVersion_enum level;
      const char* hello;
    } connections[] = {{h, VQ_API_LEVEL6, "proto bin v4 r"}, {other, VQ_API_LEVEL1, "proto bin r"}};
    size_t k;
    for (k = 0; k < sizeof connections / sizeof connections[0]; ++k) {
      checkConnectionLevel(connections[k].handle, connections[k].level, connections[k].hello);
    }
  }
  /* Every level the library takes, on a third handle connected anew at each. */
  {
    static const struct {
      VQAPIVersion_enum level;
      const char* hello;
    } levels[] = {{VQ_API_LEVEL0, "proto bin r"},
                  {VQ_API_LEVEL4, "proto bin v4 r"},
                  {VQ_API_LEVEL5, "proto bin v4 r"},
                  {VQ_API_LEVEL1, "proto bin r"},
                  {VQ_API_LEVEL5, "proto bin v4 r"},
                  {VQ_API_LEVEL6, "proto bin v4 r"}};
    VQConnectionProxy* third = NULL;
    size_t k;
    CHECK_CODE(0, vqAPIInit(&third));
    for (k = 0; k < sizeof levels / sizeof levels[0]; ++k) {
      CHECK_CODE(0, vqAPIConnectEx(third, "127.0.0.1", port, levels[k].level, NULL));
      checkConnectionLevel(third, levels[k].level, levels[k].hello);
    }
    CHECK_CODE(0, vqAPIDisconnect(third));
    CHECK_CODE(0, vqAPIDestroy(third));
  }

  /* The server drops every connection in the middle of a call; both handles recover. */
  CHECK(vqAPISyncSetValueI(other, "/sim/connections/drop", &(int64_t){1}) != VQ_SUCCESS);
  CHECK(strlen(lastErrorOf(other)) > 0);
  CHECK(vqAPIGetValueD(h, "/dev8001/oscs/0/freq", &d) != VQ_SUCCESS);
  CHECK_CODE(0, vqAPIConnect(other, "127.0.0.1", port));
  CHECK_CODE(0, vqAPIConnectEx(h, "127.0.0.1", port, VQ_API_LEVEL6, NULL));
  CHECK_CODE(0, vqAPIGetValueD(h, "/dev8001/oscs/0/freq", &d));

  CHECK_CODE(0, vqAPIDisconnect(other));
  CHECK_CODE(0, vqAPIDestroy(other));
  CHECK_CODE(0, vqAPIDisconnect(h));
  CHECK_CODE(0, vqAPIDestroy(h));
  return failures == 0 ? 0 : 1;
}

static int findAll(void) {
  VQConnectionProxy* h = NULL;
  char buffer[256];
  char tiny[4];
  size_t length;
  CHECK_CODE(0, vqAPIInit(&h));
  CHECK_CODE(0, vqAPIDiscoveryFindAll(h, buffer, sizeof buffer));
  CHECK(strcmp(buffer, "DEV2\nDEV10\nDEV8001") == 0);
  CHECK_CODE(VQ_ERROR_LENGTH, vqAPIDiscoveryFindAll(h, tiny, sizeof tiny));
  /* The list-text rule: a buffer of exactly the listing's length is too small, and nothing is
   * written into it or into the guard byte behind it. */
  length = strlen(buffer);
  memset(buffer, '#', sizeof buffer);
  CHECK_CODE(VQ_ERROR_LENGTH, vqAPIDiscoveryFindAll(h, buffer, (uint32_t)length));
  CHECK(buffer[0] == '#' && buffer[length - 1] == '#');
  CHECK(buffer[length] == '#');
  CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIDiscoveryFindAll(h, NULL, 4));
  CHECK_CODE(VQ_ERROR_CONNECTION, vqAPIDiscoveryFindAll(NULL, buffer, sizeof buffer));
  CHECK_CODE(0, vqAPIDestroy(h));
  return failures == 0 ? 0 : 1;
}

/* ---- Modules on the simulated server ------------------------------------------------------ */

/* A new handle connected at level 6 to the simulated server on `port`, with a new module of
 * `type` in `m`. */
static VQConnectionProxy* openModule(uint16_t port, const char* type, uint64_t* m) {
  VQConnectionProxy* h = NULL;
  CHECK_CODE(0, vqAPIInit(&h));
  CHECK_CODE(0, vqAPIConnectEx(h, "127.0.0.1", port, VQ_API_LEVEL6, NULL));
  CHECK_CODE(0, vqAPIModCreate(h, m, type));
  return h;
}

/* Clears the module `m`, disconnects and destroys the handle; the program's exit code. */
static int closeModule(VQConnectionProxy* h, uint64_t m) {
  CHECK_CODE(0, vqAPIModClear(h, m));
  CHECK_CODE(0, vqAPIDisconnect(h));
  CHECK_CODE(0, vqAPIDestroy(h));
  return failures == 0 ? 0 : 1;
}

static int64_t moduleInt(VQConnectionProxy* h, uint64_t m, const char* path) {
  int64_t value = -100;
  CHECK_CODE(0, vqAPIModGetInteger(h, m, path, &value));
  return value;
}

static const char* moduleText(VQConnectionProxy* h, uint64_t m, const char* path) {
  static char text[4096];
  uint32_t length = 0;
  text[0] = 0;
  CHECK_CODE(0, vqAPIModGetString(h, m, path, text, &length, sizeof text));
  return text;
}

/* ---- The AWG module ------------------------------------------------------------------------ */

static int awg(uint16_t port, const char* dir) {
  VQConnectionProxy* h = NULL;
  uint64_t m = 0;
  double progress = 0;
  const time_t end = time(NULL) + 120;
  int ended = 0;
  h = openModule(port, "awgModule", &m);
  CHECK_CODE(0, vqAPIModSetString(h, m, "directory", dir));
  CHECK_CODE(0, vqAPIModSetIntegerData(h, m, "index", 0));
  CHECK_CODE(0, vqAPIModSetString(h, m, "device", "dev8001"));
  CHECK_CODE(0, vqAPIModExecute(h, m));
  CHECK_CODE(0, vqAPIModSetString(h, m, "compiler/sourcestring", "waitWave();"));
  /* The action has ended when the request reads empty again and no upload runs. */
  while (!ended && time(NULL) < end) {
    ended = moduleText(h, m, "compiler/sourcestring")[0] == 0 && moduleInt(h, m, "elf/status") != 2;
    thrd_sleep(&(struct timespec){.tv_nsec = 100000000}, NULL);
  }
  CHECK(ended);
  CHECK(strcmp(moduleText(h, m, "compiler/statusstring"),
               "Compilation started\nDetected 1 devices with a total of 1 AWG cores.\nCompiling source string\n"
               "Compilation successful\nUploading ELF file to device dev8001\nFile successfully uploaded") == 0);
  CHECK(moduleInt(h, m, "compiler/status") == 0);
  CHECK(moduleInt(h, m, "elf/status") == 0);
  CHECK(strcmp(moduleText(h, m, "elf/file"), "awg_default.elf") == 0);
  CHECK_CODE(0, vqAPIModProgress(h, m, &progress));
  CHECK(progress == 1.0);
  printf("checksum %lld\n", (long long)moduleInt(h, m, "elf/checksum"));
  return closeModule(h, m);
}

/* ---- Module results as events ------------------------------------------------------------- */

static int qaEvents(uint16_t port) {
  VQConnectionProxy* h = NULL;
  uint64_t m = 0;
  char path[256];
  VQValueType_enum type = (VQValueType_enum)0;
  uint64_t count = 0;
  VQModuleEvent* event = NULL;
  VQModuleEvent* first = NULL;
  VQResult_enum code = VQ_SUCCESS;
  int nodes = 0;
  int vectorNodes = 0;
  int eventNodes = 0;
  time_t end = 0;
  uint64_t i = 0;
  h = openModule(port, "quantumAnalyzerModule", &m);
  CHECK_CODE(0, vqAPIModSetIntegerData(h, m, "historylength", 5));
  CHECK_CODE(0, vqAPIModSubscribe(h, m, "/dev8001/qas/0/result/data/0/wave"));
  CHECK_CODE(0, vqAPIModExecute(h, m));
  /* Reads until one shows the result node (the history holds an entry); the first read also
     shows every parameter. Every node of each read, until the end is reported. */
  end = time(NULL) + 60;
  while (vectorNodes == 0 && time(NULL) < end) {
    CHECK_CODE(0, vqAPIModRead(h, m, ""));
    while ((code = vqAPIModNextNode(h, m, path, sizeof path, &type, &count)) == VQ_SUCCESS) {
      ++nodes;
      if (type == VQ_VALUE_TYPE_VECTOR_DATA) {
        /* Vectors are not carried by events: the caller's event stays as it is. */
        ++vectorNodes;
        CHECK(strcmp(path, "/dev8001/qas/0/result/data/0/wave") == 0);
        CHECK(count >= 1);
        CHECK_CODE(0, vqAPIModGetChunk(h, m, 0, &event));
        CHECK(event == first);
        continue;
      }
      ++eventNodes;
      for (i = 0; i < count; ++i) {
        CHECK_CODE(0, vqAPIModGetChunk(h, m, i, &event));
        if (event == NULL) continue;
        if (first == NULL) first = event;
        /* Small records fit the first block: the one event is refilled in place. */
        CHECK(event == first);
        CHECK(event->allocatedSize >= 1024);
        CHECK(event->valueType == (uint32_t)type);
        CHECK(event->count >= 1);
        CHECK(strcmp(event->path, path) == 0);
        CHECK(event->header == &event->chunkHeader);
        CHECK((char*)event->value == (char*)event + sizeof(VQModuleEvent));
      }
      CHECK_CODE(VQ_ERROR_INVALID_ARGUMENT, vqAPIModGetChunk(h, m, count, &event));
    }
    CHECK_CODE(VQ_WARNING_NOT_FOUND, code);
    if (vectorNodes == 0) thrd_sleep(&(struct timespec){.tv_nsec = 20000000}, NULL);
  }
  CHECK(nodes == vectorNodes + eventNodes);
  CHECK(vectorNodes == 1);
  CHECK(eventNodes >= 1);
  CHECK(first != NULL);
  CHECK_CODE(0, vqAPIModEventDeallocate(h, m, first));
  CHECK_CODE(VQ_ERROR_GENERAL, vqAPIModEventDeallocate(h, m, first));
  CHECK(strcmp(lastErrorOf(h), "Attempt to free untracked memory.") == 0);
  return closeModule(h, m);
}

/* ---- A sweep read through module events --------------------------------------------------- */

#ifdef CAPI_CLIENT_EMBEDDED
/* A program that embeds this client reads each sweep module its own way here, before the
 * module is cleared, to compare that with what this client wrote. */
void capiClientInspectSweep(VQConnectionProxy* h, uint64_t module);
#else
static void capiClientInspectSweep(VQConnectionProxy* h, uint64_t module) {
  (void)h;
  (void)module;
}
#endif

/* The sweeps: a linear grid upwards, then a logarithmic one downwards. */
static const struct {
  double start;
  double stop;
  int64_t mapping;
} sweeps[] = {{100.0, 20000.0, 0}, {20000.0, 100.0, 1}};

#define SWEEP_POINTS 12

static void writeReal(FILE* out, const char* name, double value) { fprintf(out, " %s=%a", name, value); }

static void writeInteger(FILE* out, const char* name, int64_t value) { fprintf(out, " %s=%lld", name, (long long)value); }

/* A quantity's mean, standard deviation and mean square. */
static void writeStatistics(FILE* out, const char* name, double mean, double stdDev, double pwr) {
  char field[32];
  writeReal(out, name, mean);
  snprintf(field, sizeof field, "%sstddev", name);
  writeReal(out, field, stdDev);
  snprintf(field, sizeof field, "%spwr", name);
  writeReal(out, field, pwr);
}

/* What a point knew besides its statistics. */
static void writeSettings(FILE* out, double grid, double bandwidth, int64_t count, double tc, double tcMeas,
                          double settling, int64_t setTimeStamp, int64_t nextTimeStamp) {
  writeReal(out, "grid", grid);
  writeReal(out, "bandwidth", bandwidth);
  writeInteger(out, "count", count);
  writeReal(out, "tc", tc);
  writeReal(out, "tcmeas", tcMeas);
  writeReal(out, "settling", settling);
  writeInteger(out, "settimestamp", setTimeStamp);
  writeInteger(out, "nexttimestamp", nextTimeStamp);
}

static void writeDemodPoint(FILE* out, const VQSweeperDemodPoint* p) {
  writeSettings(out, p->grid, p->bandwidth, p->count, p->tc, p->tcMeas, p->settling, p->setTimeStamp,
                p->nextTimeStamp);
  writeStatistics(out, "x", p->x, p->xStdDev, p->xPwr);
  writeStatistics(out, "y", p->y, p->yStdDev, p->yPwr);
  writeStatistics(out, "r", p->r, p->rStdDev, p->rPwr);
  writeStatistics(out, "phase", p->phase, p->phaseStdDev, p->phasePwr);
  writeStatistics(out, "frequency", p->frequency, p->frequencyStdDev, p->frequencyPwr);
  writeStatistics(out, "auxin0", p->auxIn0, p->auxIn0StdDev, p->auxIn0Pwr);
  writeStatistics(out, "auxin1", p->auxIn1, p->auxIn1StdDev, p->auxIn1Pwr);
}

static void writeImpedancePoint(FILE* out, const VQSweeperImpedancePoint* p) {
  writeSettings(out, p->grid, p->bandwidth, p->count, p->tc, p->tcMeas, p->settling, p->setTimeStamp,
                p->nextTimeStamp);
  writeStatistics(out, "realz", p->realZ, p->realZStdDev, p->realZPwr);
  writeStatistics(out, "imagz", p->imagZ, p->imagZStdDev, p->imagZPwr);
  writeStatistics(out, "absz", p->absZ, p->absZStdDev, p->absZPwr);
  writeStatistics(out, "phasez", p->phaseZ, p->phaseZStdDev, p->phaseZPwr);
  writeStatistics(out, "frequency", p->frequency, p->frequencyStdDev, p->frequencyPwr);
  writeStatistics(out, "param0", p->param0, p->param0StdDev, p->param0Pwr);
  writeStatistics(out, "param1", p->param1, p->param1StdDev, p->param1Pwr);
  writeStatistics(out, "drive", p->drive, p->driveStdDev, p->drivePwr);
  writeStatistics(out, "bias", p->bias, p->biasStdDev, p->biasPwr);
  writeInteger(out, "flags", p->flags);
  CHECK(p->reserved == 0);
}

/* Writes sweep `chunk` of the node `path` from its event: a wave line, then one line per point.
 * Returns the node's sample format. */
static unsigned writeSweep(FILE* out, const VQModuleEvent* event, const char* path, uint64_t chunk) {
  const VQSweeperWaveHeader* wave = (const VQSweeperWaveHeader*)event->value;
  const unsigned char* points = (const unsigned char*)event->value + sizeof *wave;
  const size_t pointSize = wave->sampleFormat == VQ_SWEEPER_SAMPLE_FORMAT_DEMOD ? sizeof(VQSweeperDemodPoint)
                                                                                 : sizeof(VQSweeperImpedancePoint);
  const int upwards = sweeps[chunk].start < sweeps[chunk].stop;
  uint64_t i;
  CHECK(event->valueType == VQ_VALUE_TYPE_SWEEPER_WAVE);
  CHECK(event->count == 1);
  CHECK(strcmp(event->path, path) == 0);
  CHECK(event->header == &event->chunkHeader);
  CHECK(wave->sampleFormat == VQ_SWEEPER_SAMPLE_FORMAT_DEMOD || wave->sampleFormat == VQ_SWEEPER_SAMPLE_FORMAT_IMPEDANCE);
  CHECK(wave->sampleCount == SWEEP_POINTS);
  CHECK(wave->reserved1 == 0);
  CHECK(event->allocatedSize >= sizeof(VQModuleEvent) + sizeof *wave + wave->sampleCount * pointSize);
  CHECK(event->chunkHeader.name[0] != 0);
  fprintf(out, "wave %s %llu timestamp=%llu points=%llu format=%u flags=%u sweepmode=%u bandwidthmode=%u name=%s\n",
          path, (unsigned long long)chunk, (unsigned long long)wave->timeStamp, (unsigned long long)wave->sampleCount,
          (unsigned)wave->sampleFormat, (unsigned)wave->flags, (unsigned)wave->sweepMode,
          (unsigned)wave->bandwidthMode, event->chunkHeader.name);
  if (wave->sampleCount != SWEEP_POINTS) return wave->sampleFormat;
  for (i = 0; i < wave->sampleCount; ++i) {
    /* Records have no alignment in the event: copied out before they are read. */
    union {
      VQSweeperDemodPoint demod;
      VQSweeperImpedancePoint impedance;
    } point;
    double grid;
    memcpy(&point, points + i * pointSize, pointSize);
    fprintf(out, "point %s %llu %llu", path, (unsigned long long)chunk, (unsigned long long)i);
    if (wave->sampleFormat == VQ_SWEEPER_SAMPLE_FORMAT_DEMOD) {
      writeDemodPoint(out, &point.demod);
      grid = point.demod.grid;
    } else {
      writeImpedancePoint(out, &point.impedance);
      grid = point.impedance.grid;
    }
    fputc('\n', out);
    /* The grid runs from start to stop, whichever way that is. */
    if (i == 0) CHECK(grid == sweeps[chunk].start);
    if (i + 1 == wave->sampleCount) CHECK(grid == sweeps[chunk].stop);
    if (i > 0) {
      double previous;
      memcpy(&previous, points + (i - 1) * pointSize, sizeof previous);
      CHECK(upwards ? grid > previous : grid < previous);
    }
  }
  return wave->sampleFormat;
}

static const char* const sweepDemods[] = {"/dev8001/demods/0/sample", "/dev8001/demods/1/sample"};
static const char* const sweepImpedance = "/dev8001/imps/0/sample";

/* A sweep module `m` set up for a fast sweep of SWEEP_POINTS points of dev8001's oscillator (no
 * settling, three samples a point), its two demodulators and its impedance node subscribed. */
static void configureSweep(VQConnectionProxy* h, uint64_t m) {
  CHECK_CODE(0, vqAPIModSetString(h, m, "sweep/device", "dev8001"));
  CHECK_CODE(0, vqAPIModSetString(h, m, "sweep/gridnode", "oscs/0/freq"));
  CHECK_CODE(0, vqAPIModSetIntegerData(h, m, "sweep/samplecount", SWEEP_POINTS));
  CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "sweep/settling/time", 0.0));
  CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "sweep/settling/inaccuracy", 0.1));
  CHECK_CODE(0, vqAPIModSetIntegerData(h, m, "sweep/averaging/sample", 3));
  CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "sweep/averaging/tc", 0.0));
  CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "sweep/averaging/time", 0.0));
  CHECK_CODE(0, vqAPIModSubscribe(h, m, sweepDemods[0]));
  CHECK_CODE(0, vqAPIModSubscribe(h, m, sweepDemods[1]));
  CHECK_CODE(0, vqAPIModSubscribe(h, m, sweepImpedance));
}

/* Two sweeps of two demodulators and an impedance node, read back through module events; every
 * wave and point is written to `outPath` for the caller to compare. */
static int sweep(uint16_t port, const char* outPath) {
  VQConnectionProxy* h = NULL;
  uint64_t m = 0;
  FILE* out = fopen(outPath, "w");
  char path[256];
  char device[8];
  uint32_t length = 0;
  VQValueType_enum type = VQ_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  uint64_t k = 0;
  VQModuleEvent* event = NULL;
  VQResult_enum code = VQ_SUCCESS;
  size_t s;
  int demodNodes = 0;
  int impedanceNodes = 0;
  if (out == NULL) {
    fprintf(stderr, "client.c: cannot write %s\n", outPath);
    return 1;
  }
  h = openModule(port, "sweep", &m);
  configureSweep(h, m);

  /* A buffer one byte short of the text and its terminator: the size needed, nothing copied. */
  memcpy(device, "unread!", sizeof device);
  CHECK_CODE(VQ_ERROR_LENGTH, vqAPIModGetString(h, m, "sweep/device", device, &length, sizeof device - 1));
  CHECK(length == sizeof device);
  CHECK(memcmp(device, "unread!", sizeof device) == 0);
  CHECK_CODE(0, vqAPIModGetString(h, m, "sweep/device", device, &length, sizeof device));
  CHECK(strcmp(device, "dev8001") == 0);

  for (s = 0; s < sizeof sweeps / sizeof sweeps[0]; ++s) {
    const time_t end = time(NULL) + 120;
    int64_t finished = 0;
    CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "sweep/start", sweeps[s].start));
    CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "sweep/stop", sweeps[s].stop));
    CHECK_CODE(0, vqAPIModSetIntegerData(h, m, "sweep/xmapping", sweeps[s].mapping));
    CHECK_CODE(0, vqAPIModExecute(h, m));
    while (!finished && time(NULL) < end) {
      thrd_sleep(&(struct timespec){.tv_nsec = 50000000}, NULL);
      CHECK_CODE(0, vqAPIModFinished(h, m, &finished));
    }
    CHECK(finished);
  }

  /* Every node of the results; each sweep is one chunk of its node. */
  CHECK_CODE(0, vqAPIModRead(h, m, ""));
  while ((code = vqAPIModNextNode(h, m, path, sizeof path, &type, &chunks)) == VQ_SUCCESS) {
    if (type != VQ_VALUE_TYPE_SWEEPER_WAVE) continue;
    CHECK(chunks == sizeof sweeps / sizeof sweeps[0]);
    for (k = 0; k < chunks && k < sizeof sweeps / sizeof sweeps[0]; ++k) {
      unsigned format;
      CHECK_CODE(0, vqAPIModGetChunk(h, m, k, &event));
      if (event == NULL) continue;
      format = writeSweep(out, event, path, k);
      if (strcmp(path, sweepImpedance) == 0) {
        CHECK(format == VQ_SWEEPER_SAMPLE_FORMAT_IMPEDANCE);
        if (k == 0) ++impedanceNodes;
      } else {
        CHECK(strcmp(path, sweepDemods[0]) == 0 || strcmp(path, sweepDemods[1]) == 0);
        CHECK(format == VQ_SWEEPER_SAMPLE_FORMAT_DEMOD);
        if (k == 0) ++demodNodes;
      }
    }
  }
  CHECK_CODE(VQ_WARNING_NOT_FOUND, code);
  CHECK(demodNodes == 2);
  CHECK(impedanceNodes == 1);
  CHECK(fclose(out) == 0);

  capiClientInspectSweep(h, m);
  CHECK_CODE(0, vqAPIModEventDeallocate(h, m, event));
  return closeModule(h, m);
}

/* ---- Progress while a module runs --------------------------------------------------------- */

/* A sweep of dev8001 (the scenario of the sweep mode) read through vqAPIModProgress while it
 * runs: every value lies within 0 and 1 and none is below the one before, one at least lies
 * strictly between them, 1 is read only once the sweep is finished, and the finished sweep reads
 * 1. A module made after it reads 0 before it runs. */
static int progressOfASweep(uint16_t port) {
  VQConnectionProxy* h = NULL;
  uint64_t m = 0;
  uint64_t next = 0;
  double progress = -1;
  double previous = 0;
  int between = 0;
  int reads = 0;
  int64_t finished = 0;
  int64_t delay = 300;
  const time_t end = time(NULL) + 120;
  h = openModule(port, "sweep", &m);
  configureSweep(h, m);
  CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "sweep/start", sweeps[0].start));
  CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "sweep/stop", sweeps[0].stop));
  CHECK_CODE(0, vqAPIModProgress(h, m, &progress));
  CHECK(progress == 0.0);
  /* The server holds each reply 300 ms until a progress between 0 and 1 has been read: each
   * point then lasts longer than the gap between two reads, however busy the machine. */
  CHECK_CODE(0, vqAPISyncSetValueI(h, "/sim/fault/delay", &delay));
  CHECK_CODE(0, vqAPIModExecute(h, m));
  while (!finished && time(NULL) < end) {
    progress = -1;
    /* Progress first: a sweep that reads 1 has finished by the time it is asked. */
    CHECK_CODE(0, vqAPIModProgress(h, m, &progress));
    CHECK_CODE(0, vqAPIModFinished(h, m, &finished));
    ++reads;
    if (progress < previous || progress > 1.0 || (progress == 1.0 && !finished)) {
      fprintf(stderr, "client.c: progress read %g after %g, finished %d\n", progress, previous, (int)finished);
      ++failures;
      break;
    }
    previous = progress;
    if (!between && progress > 0.0 && progress < 1.0) {
      between = 1;
      delay = 0;
      CHECK_CODE(0, vqAPISyncSetValueI(h, "/sim/fault/delay", &delay));
    }
    if (!finished) thrd_sleep(&(struct timespec){.tv_nsec = 10000000}, NULL);
  }
  CHECK(finished);
  if (!between) {
    fprintf(stderr, "client.c: %d reads of the sweep's progress while it ran, none between 0 and 1; the last %g\n",
            reads, progress);
  }
  CHECK(between);
  CHECK_CODE(0, vqAPIModProgress(h, m, &progress));
  CHECK(progress == 1.0);
  delay = 0;
  CHECK_CODE(0, vqAPISyncSetValueI(h, "/sim/fault/delay", &delay));
  /* Progress is each module's own: the next one has not begun. */
  CHECK_CODE(0, vqAPIModCreate(h, &next, "sweep"));
  configureSweep(h, next);
  progress = -1;
  CHECK_CODE(0, vqAPIModProgress(h, next, &progress));
  CHECK(progress == 0.0);
  CHECK_CODE(0, vqAPIModClear(h, next));
  return closeModule(h, m);
}

/* ---- Module operations on live modules --------------------------------------------------- */

/* The chunk count of the node `path` among the results a read of the module shows; 0 when the
 * node is not among them. */
static uint64_t resultChunks(VQConnectionProxy* h, uint64_t m, const char* path) {
  char node[256];
  VQValueType_enum type = VQ_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  uint64_t found = 0;
  VQResult_enum code;
  CHECK_CODE(0, vqAPIModRead(h, m, ""));
  while ((code = vqAPIModNextNode(h, m, node, sizeof node, &type, &chunks)) == VQ_SUCCESS) {
    if (strcmp(node, path) == 0) found = chunks;
  }
  CHECK_CODE(VQ_WARNING_NOT_FOUND, code);
  return found;
}

/* What a read of the parameters `path` of the module `root` shows: there are `count` nodes, and
 * each is one of the lines of the listing `listing`, where the module's root stands before the
 * parameter's key ("sweep/averaging/tc" for the node "/averaging/tc"); with a `value`, the first
 * node's newest integer is that value. */
static void checkParameterRead(VQConnectionProxy* h, uint64_t m, const char* root, const char* path,
                               const char* listing, int count, const int64_t* value) {
  char node[256];
  VQValueType_enum type = VQ_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  VQModuleEvent* event = NULL;
  VQResult_enum code;
  int nodes = 0;
  CHECK_CODE(0, vqAPIModRead(h, m, path));
  while ((code = vqAPIModNextNode(h, m, node, sizeof node, &type, &chunks)) == VQ_SUCCESS) {
    char line[300];
    const char* at;
    size_t length;
    int listed;
    snprintf(line, sizeof line, "%s%s", root, node);
    at = strstr(listing, line);
    length = strlen(line);
    listed = at != NULL && (at == listing || at[-1] == '\n') && (at[length] == 0 || at[length] == '\n');
    ++nodes;
    if (!listed) fprintf(stderr, "client.c: a read of '%s' shows %s\n", path, node);
    CHECK(listed);
    if (value == NULL || nodes > 1) continue;
    CHECK(chunks >= 1);
    CHECK_CODE(0, vqAPIModGetChunk(h, m, chunks - 1, &event));
    if (event == NULL) continue;
    CHECK(event->valueType == VQ_VALUE_TYPE_INTEGER || event->valueType == VQ_VALUE_TYPE_TIMESTAMPED_INTEGER);
    CHECK(event->count >= 1);
    {
      int64_t read = 0;
      const size_t last = (size_t)(event->count - 1);
      if (event->valueType == VQ_VALUE_TYPE_INTEGER) {
        memcpy(&read, (const char*)event->value + 8 * last, sizeof read);
      } else {
        memcpy(&read, (const char*)event->value + 16 * last + 8, sizeof read);
      }
      CHECK(read == *value);
    }
  }
  CHECK_CODE(VQ_WARNING_NOT_FOUND, code);
  if (nodes != count) fprintf(stderr, "client.c: a read of '%s' shows %d nodes, expected %d\n", path, nodes, count);
  CHECK(nodes == count);
  if (event != NULL) CHECK_CODE(0, vqAPIModEventDeallocate(h, m, event));
}

/* An endless sweep of dev8001 (the scenario of the sweep mode), driven as a C caller drives it.
 * The impedance node is unsubscribed once the sweep runs: from then on its results no longer
 * come, while the demodulators' go on for two more sweeps. All along, progress reads below 1
 * (past half at times) and the sweep does not finish by itself. A read of one parameter, and of
 * one subtree of them, shows only those. The sweep ends with vqAPIModFinish, and vqAPIModSave
 * writes its results under the given name into `dir`. */
static int endlessSweep(uint16_t port, const char* dir) {
  VQConnectionProxy* h = NULL;
  uint64_t m = 0;
  const time_t end = time(NULL) + 120;
  time_t finishBy;
  uint64_t impedance = 0;
  uint64_t before = 0;
  uint64_t demods = 0;
  int pastHalf = 0;
  int64_t finished = 0;
  const int64_t points = SWEEP_POINTS;
  static char listing[4096];
  char file[1100];
  FILE* saved;
  h = openModule(port, "sweep", &m);
  configureSweep(h, m);
  CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "sweep/start", sweeps[0].start));
  CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "sweep/stop", sweeps[0].stop));
  CHECK_CODE(0, vqAPIModSetIntegerData(h, m, "sweep/endless", 1));
  CHECK_CODE(0, vqAPIModExecute(h, m));

  /* A first sweep done (the second has begun its chunk), the impedance node among the results.
   * Unsubscribed, the node keeps the chunks it had (a read adds to what the last one showed),
   * but gains none. */
  while (resultChunks(h, m, sweepDemods[0]) < 2 && time(NULL) < end) pause10ms();
  CHECK(resultChunks(h, m, sweepImpedance) >= 1);
  CHECK_CODE(0, vqAPIModUnSubscribe(h, m, sweepImpedance));
  impedance = resultChunks(h, m, sweepImpedance);
  before = resultChunks(h, m, sweepDemods[0]);
  demods = before;
  while ((demods < before + 2 || !pastHalf) && time(NULL) < end) {
    double progress = -1;
    CHECK_CODE(0, vqAPIModProgress(h, m, &progress));
    CHECK_CODE(0, vqAPIModFinished(h, m, &finished));
    if (finished || progress < 0.0 || progress >= 1.0) {
      fprintf(stderr, "client.c: the endless sweep read progress %g, finished %d\n", progress, (int)finished);
      ++failures;
      break;
    }
    if (progress > 0.5) pastHalf = 1;
    if (resultChunks(h, m, sweepImpedance) != impedance) {
      fprintf(stderr, "client.c: results of %s still come after it was unsubscribed\n", sweepImpedance);
      ++failures;
      break;
    }
    demods = resultChunks(h, m, sweepDemods[0]);
    pause10ms();
  }
  if (demods < before + 2 || !pastHalf) {
    fprintf(stderr, "client.c: %llu chunks of %s after %llu at the unsubscribe; progress past half %s\n",
            (unsigned long long)demods, sweepDemods[0], (unsigned long long)before, pastHalf ? "read" : "never read");
  }
  CHECK(demods >= before + 2);
  CHECK(pastHalf);

  /* Parameters read by path: one alone with its value, then the subtree the listing names. */
  CHECK_CODE(0, vqAPIModListNodes(h, m, "sweep/samplecount", listing, sizeof listing, 0));
  checkParameterRead(h, m, "sweep", "sweep/samplecount", listing, 1, &points);
  CHECK_CODE(0, vqAPIModListNodes(h, m, "sweep/averaging/*", listing, sizeof listing, 0));
  CHECK(strchr(listing, '\n') != NULL);
  {
    int lines = 1;
    const char* at;
    for (at = listing; *at != 0; ++at) lines += *at == '\n';
    checkParameterRead(h, m, "sweep", "sweep/averaging/*", listing, lines, NULL);
  }

  /* Finished on request: the module takes it on its own thread, so its flag is waited for. */
  CHECK_CODE(0, vqAPIModFinish(h, m));
  finishBy = time(NULL) + 20;
  CHECK_CODE(0, vqAPIModFinished(h, m, &finished));
  while (!finished && time(NULL) < finishBy) {
    pause10ms();
    CHECK_CODE(0, vqAPIModFinished(h, m, &finished));
  }
  CHECK(finished);

  /* Saved under a name: the name is the module's file name, and once the save has been written
   * the folder of that name holds a file of each node the sweep measured at its end. */
  CHECK_CODE(0, vqAPIModSetString(h, m, "sweep/save/directory", dir));
  CHECK_CODE(0, vqAPIModSetIntegerData(h, m, "sweep/save/fileformat", 1)); /* CSV */
  CHECK(strcmp(moduleText(h, m, "sweep/save/filename"), "sweep") == 0);
  CHECK_CODE(0, vqAPIModSave(h, m, "capisweep"));
  CHECK(strcmp(moduleText(h, m, "sweep/save/filename"), "capisweep") == 0);
  while (moduleInt(h, m, "sweep/save/save") != 0 && time(NULL) < end) pause10ms();
  {
    static const struct {
      const char* name;
      int present;
    } files[] = {{"dev8001_demods_0_sample_00000.csv", 1},
                 {"dev8001_demods_1_sample_00000.csv", 1},
                 {"dev8001_imps_0_sample_00000.csv", 0}};
    size_t k;
    for (k = 0; k < sizeof files / sizeof files[0]; ++k) {
      snprintf(file, sizeof file, "%s/capisweep_000/%s", dir, files[k].name);
      saved = fopen(file, "r");
      if ((saved != NULL) != files[k].present) {
        fprintf(stderr, "client.c: %s %s\n", file, saved != NULL ? "saved" : "not saved");
        ++failures;
      }
      if (saved != NULL) {
        CHECK(fgetc(saved) != EOF);
        fclose(saved);
      }
    }
  }

  return closeModule(h, m);
}

/* A data-acquisition module of dev8001, whose demodulator 0 streams samples of 0.1 V, on a
 * rising edge of their x at 1000 V: it records but never triggers by itself, until
 * vqAPIModTrigger forces a trigger, which the module takes with the next data. */
static int forcedTrigger(uint16_t port) {
  VQConnectionProxy* h = NULL;
  uint64_t m = 0;
  const char* const signal = "/dev8001/demods/0/sample.x";
  time_t end;
  int64_t triggered = 0;
  h = openModule(port, "dataAcquisitionModule", &m);
  CHECK_CODE(0, vqAPIModSetString(h, m, "device", "dev8001"));
  CHECK_CODE(0, vqAPIModSubscribe(h, m, signal));
  CHECK_CODE(0, vqAPIModSetString(h, m, "triggernode", signal));
  CHECK_CODE(0, vqAPIModSetIntegerData(h, m, "type", 1)); /* edge */
  CHECK_CODE(0, vqAPIModSetIntegerData(h, m, "edge", 1)); /* rising */
  CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "level", 1000.0));
  CHECK_CODE(0, vqAPIModSetDoubleData(h, m, "holdoff/time", 0.0));
  CHECK_CODE(0, vqAPIModExecute(h, m));
  CHECK(moduleInt(h, m, "triggered") == 0);
  CHECK_CODE(0, vqAPIModTrigger(h, m));
  end = time(NULL) + 20;
  while ((triggered = moduleInt(h, m, "triggered")) != 1 && time(NULL) < end) pause10ms();
  if (triggered != 1) fprintf(stderr, "client.c: a forced trigger was not taken within 20 s\n");
  CHECK(triggered == 1);
  return closeModule(h, m);
}

/* ---- One device found again --------------------------------------------------------------- */

/* The value of the text entry `name` of the description `json`, copied into `value` (empty
 * when there is none). */
static void descriptionEntry(const char* json, const char* name, char* value, size_t size) {
  char key[64];
  const char* start;
  size_t length = 0;
  value[0] = 0;
  snprintf(key, sizeof key, "\"%s\": \"", name);
  start = json != NULL ? strstr(json, key) : NULL;
  if (start == NULL) return;
  start += strlen(key);
  while (start[length] != 0 && start[length] != '"' && length + 1 < size) ++length;
  memcpy(value, start, length);
  value[length] = 0;
}

/* For each line on standard input, one find of `address` by discovery on the same handle, and
 * one line out: the device id found, the device type that vqAPIDiscoveryGetValueS answers and
 * the one of the description that vqAPIDiscoveryGet answers. Ends with the input. */
static int findAgain(const char* address) {
  VQConnectionProxy* h = NULL;
  char line[64];
  CHECK_CODE(0, vqAPIInit(&h));
  while (fgets(line, sizeof line, stdin) != NULL) {
    const char* id = NULL;
    const char* type = NULL;
    const char* json = NULL;
    char described[64];
    CHECK_CODE(0, vqAPIDiscoveryFind(h, address, &id));
    if (id == NULL) id = "(none)";
    CHECK_CODE(0, vqAPIDiscoveryGetValueS(h, id, "devicetype", &type));
    CHECK_CODE(0, vqAPIDiscoveryGet(h, id, &json));
    descriptionEntry(json, "devicetype", described, sizeof described);
    printf("%s %s %s\n", id, type != NULL ? type : "(none)", described);
    fflush(stdout);
  }
  CHECK_CODE(0, vqAPIDestroy(h));
  return failures == 0 ? 0 : 1;
}

#ifdef CAPI_CLIENT_EMBEDDED
int capiClientMain(int argc, char** argv);
int capiClientMain(int argc, char** argv) {
#else
int main(int argc, char** argv) {
#endif
  if (argc == 3 && strcmp(argv[1], "online") == 0) return online((uint16_t)atoi(argv[2]));
  if (argc == 6 && strcmp(argv[1], "offline") == 0) {
    return offline(argv[2], argv[3], (uint32_t)strtoul(argv[4], NULL, 10), argv[5]);
  }
  if (argc == 2 && strcmp(argv[1], "findall") == 0) return findAll();
  if (argc == 4 && strcmp(argv[1], "awg") == 0) return awg((uint16_t)atoi(argv[2]), argv[3]);
  if (argc == 3 && strcmp(argv[1], "qaevents") == 0) return qaEvents((uint16_t)atoi(argv[2]));
  if (argc == 4 && strcmp(argv[1], "sweep") == 0) return sweep((uint16_t)atoi(argv[2]), argv[3]);
  if (argc == 3 && strcmp(argv[1], "progress") == 0) return progressOfASweep((uint16_t)atoi(argv[2]));
  if (argc == 4 && strcmp(argv[1], "endless") == 0) return endlessSweep((uint16_t)atoi(argv[2]), argv[3]);
  if (argc == 3 && strcmp(argv[1], "trigger") == 0) return forcedTrigger((uint16_t)atoi(argv[2]));
  if (argc == 3 && strcmp(argv[1], "findagain") == 0) return findAgain(argv[2]);
  fprintf(stderr,
          "usage: capi_client online PORT | offline DIR VERSION REVISION COMMIT | findall | awg PORT DIR |"
          " qaevents PORT | sweep PORT FILE | progress PORT | endless PORT DIR | trigger PORT | findagain ADDRESS\n");
  return 2;
}
