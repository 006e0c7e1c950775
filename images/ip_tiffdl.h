// libtiff, loaded when the first TIFF is written: it and the seven libraries
// it needs are most of what a run that writes no TIFF would load for nothing.
#ifndef ZEP_IMAGES_IP_TIFFDL_H
#define ZEP_IMAGES_IP_TIFFDL_H

#include <tiffio.h>

// The libtiff functions the TIFF writer calls, named without "TIFF".
struct ip_tiff_api {
    decltype(&::TIFFClientOpenExt) ClientOpenExt;
    decltype(&::TIFFClose) Close;
    decltype(&::TIFFFlush) Flush;
    decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc;
    decltype(&::TIFFOpenOptionsFree) OpenOptionsFree;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
    decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
    decltype(&::TIFFReadEncodedStrip) ReadEncodedStrip;
    decltype(&::TIFFSetField) SetField;
    decltype(&::TIFFWriteEncodedStrip) WriteEncodedStrip;
    decltype(&::TIFFWriteRawStrip) WriteRawStrip;
};

// The table, loaded once per process (thread-safe); nullptr when libtiff or
// one of its functions cannot be found. Never raises.
const ip_tiff_api *zep_ip_tiff_api();

#endif
