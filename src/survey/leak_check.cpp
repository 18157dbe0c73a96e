// Leak checking in the sanitizer build: the font, driver-loading and drawing
// libraries behind PLplot keep caches for the life of the process, which
// are not this program's to free. Everything else is still checked.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libltdl.so\n"
         "leak:libcairo.so\n";
}
#endif
