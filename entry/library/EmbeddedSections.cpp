// The type library and the version information, each in a section of its own, named as the runtime's
// platform::TypeLibraryResource and platform::VersionResource. The sections are not loaded into memory: like
// resources, they are read from the library file by whoever asks for them.
asm(".pushsection .pelmorix.typelib,\"\",@progbits\n"
    ".incbin \"" PELMORIX_TYPELIB_FILE
    "\"\n"
    ".popsection\n"
    ".pushsection .pelmorix.version,\"\",@progbits\n"
    ".incbin \"" PELMORIX_VERSION_FILE
    "\"\n"
    ".popsection\n");
