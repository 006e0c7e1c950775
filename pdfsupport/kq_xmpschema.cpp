// The XMP schema, DocInfo and value-type tables and the comparisons over
// them. The namespace URIs come from a generated file.
#include "pdfsupport/bas_xmpschema.h"

#include <cstring>

#include "core/bas_strutil.h"

namespace {

// Pairs a namespace prefix with its URI, one row per schema number. The prefix is there only to be
// checked at compile time against schema_prefixes; the URI is what ns() passes on to the schema
// and DocInfo tables, whose rows the two finders and the validator then search.
struct xmp_namespace {
    const char *prefix;
    const char *uri;
};

// The included rows fill the array by position, so the row number is the schema number. Too many
// rows do not compile, and a row left out leaves null pointers that the compile-time order check
// cannot read, which stops the build as well.
constexpr xmp_namespace xmp_namespaces[XMP_STANDARD_SCHEMAS] = {
#include "generated/pdfsupport/kq_xmpns.inc"
};

// Takes a schema number, not a prefix. The bare numbers passed in further down, such as ns(4) for
// pdfaid, are right only while the row order stays as it is.
constexpr const char *ns(int i) { return xmp_namespaces[i].uri; }

// Stands in for strcmp, which cannot be used in a constant expression. Neither argument may be
// null.
constexpr bool same_text(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of a. Comparing the two bytes it
    // stopped on settles both cases: "xmp" against "xmpMM" stops at the terminator and 'M' and is
    // unequal, while two equal strings both stop on their terminators.
    return *a == *b;
}


// The row {0x1, 1} closes this array and the other usage arrays below; put a new row in front of
// it.
constexpr xmp_usage xmp_dc_usage[] = {{0x2, 3}, {0x1, 1}};
// The row with the empty name ends the list. The validator walks these lists without a length and
// stops at that row, so each list must keep it last; a property added after it would never be
// found.
constexpr xmp_property_def xmp_dc_proplist[] = {
    {"dc:creator", 0x1010, 0x1, 3},
    {"dc:title", 0x1840, 0x1, 3},
    {"dc:description", 0x1840, 0x1, 3},
    {"dc:rights", 0x1840, 0x1, 3},
    {"dc:contributor", 0x1020, 0x1, 3},
    {"dc:publisher", 0x1020, 0x1, 3},
    {"dc:relation", 0x1020, 0x1, 3},
    {"dc:subject", 0x1020, 0x1, 3},
    {"dc:type", 0x1020, 0x1, 3},
    {"dc:coverage", 0x8, 0x1, 3},
    {"dc:identifier", 0x8, 0x1, 3},
    {"dc:source", 0x8, 0x1, 3},
    {"dc:date", 0x1001110, 0x1, 3},
    {"dc:format", 0x1000400, 0x1, 3},
    {"dc:language", 0x1001020, 0x1, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_pdf_usage[] = {{0x2, 3}, {0x1, 1}};
// One row carries the pdfxid prefix although the list belongs to pdf. The validator compares only
// what follows the colon, so this row answers for the local name Trapped in the pdf namespace.
constexpr xmp_property_def xmp_pdf_proplist[] = {
    {"pdf:Keywords", 0x8, 0x1, 3},
    {"pdf:Producer", 0x8, 0x1, 3},
    {"pdf:PDFVersion", 0x8, 0x1, 3},
    {"pdfxid:Trapped", 0x8, 0x2, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_xmp_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_xmp_proplist[] = {
    {"xmp:CreateDate", 0x1000100, 0x1, 3},
    {"xmp:MetadataDate", 0x1000100, 0x1, 3},
    {"xmp:ModifyDate", 0x1000100, 0x1, 3},
    {"xmp:CreatorTool", 0x8, 0x1, 3},
    {"xmp:Nickname", 0x8, 0x1, 3},
    {"xmp:Advisory", 0x1020, 0x1, 3},
    {"xmp:Identifier", 0x1020, 0x1, 3},
    {"xmp:BaseURL", 0x1000008, 0x1, 3},
    {"xmp:Thumbnails", 0x1040, 0x1, 3},
    {"xmp:Label", 0x8, 0x2, 2},
    {"xmp:Rating", 0x8, 0x2, 2},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_xmpMM_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_xmpMM_proplist[] = {
    {"xmpMM:DocumentID", 0x1000200, 0x1, 3},
    {"xmpMM:ManageTo", 0x1000200, 0x1, 3},
    {"xmpMM:ManageUI", 0x1000200, 0x1, 3},
    {"xmpMM:InstanceID", 0x1000200, 0x1, 3},
    {"xmpMM:DerivedFrom", 0x8, 0x1, 3},
    {"xmpMM:ManagedFrom", 0x8, 0x1, 3},
    {"xmpMM:Manager", 0x8, 0x1, 3},
    {"xmpMM:ManagerVariant", 0x8, 0x1, 3},
    {"xmpMM:RenditionParams", 0x8, 0x1, 3},
    {"xmpMM:History", 0x801010, 0x1, 3},
    {"xmpMM:RenditionClass", 0x100008, 0x102, 3},
    {"xmpMM:VersionID", 0x100008, 0x102, 3},
    {"xmpMM:Versions", 0x1010, 0x1, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_pdfaid_usage[] = {{0x4A, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_pdfaid_proplist[] = {
    {"pdfaid:conformance", 0x8, 0x42, 3},
    {"pdfaid:part", 0x8, 0x42, 3},
    {"pdfaid:amd", 0x8, 0x42, 3},
    {"", 0x1, 0, 0}};
// This schema has a usage array but no property list, and its row in standard_schema holds a null
// pointer instead. The validator then treats its elements like those of an unknown schema and
// marks them for the later custom-schema check.
constexpr xmp_usage xmp_xmpS_usage[] = {{0x10, 3}, {0x1, 1}};
constexpr xmp_usage xmp_xmpBJ_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_xmpBJ_proplist[] = {
    {"xmpBJ:JobRef", 0x1020, 0x1, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_xmpRights_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_xmpRights_proplist[] = {
    {"xmpRights:Certificate", 0x1000008, 0x1, 3},
    {"xmpRights:Marked", 0x1000008, 0x1, 3},
    {"xmpRights:WebStatement", 0x1000008, 0x1, 3},
    {"xmpRights:Owner", 0x1020, 0x1, 3},
    {"xmpRights:UsageTerms", 0x1840, 0x1, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_xmpG_usage[] = {{0x10, 1}, {0x2, 2}, {0x1, 1}};
// The names start with xapG while the schema prefix is xmpG. This does no harm to the lookup,
// which first finds the schema through its accepted prefixes and then matches only the part after
// the colon, for instance "swatchName".
constexpr xmp_property_def xmp_xmpG_proplist[] = {
    {"xapG:A", 0x1000008, 0x2, 2},
    {"xapG:B", 0x1000008, 0x2, 2},
    {"xapG:L", 0x1000008, 0x2, 2},
    {"xapG:cyan", 0x1000008, 0x2, 2},
    {"xapG:magenta", 0x1000008, 0x2, 2},
    {"xapG:yellow", 0x1000008, 0x2, 2},
    {"xapG:black", 0x1000008, 0x2, 2},
    {"xapG:red", 0x1000008, 0x2, 2},
    {"xapG:green", 0x1000008, 0x2, 2},
    {"xapG:blue", 0x1000008, 0x2, 2},
    {"xapG:swatchName", 0x8, 0x2, 2},
    {"xapG:mode", 0x8, 0x2, 2},
    {"xapG:type", 0x8, 0x2, 2},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_stFnt_usage[] = {{0x10, 1}, {0x2, 2}, {0x1, 1}};
constexpr xmp_property_def xmp_stFnt_proplist[] = {
    {"stFnt:childFontFiles", 0x1010, 0x2, 2},
    {"stFnt:composite", 0x1000010, 0x2, 2},
    {"stFnt:fontFace", 0x8, 0x2, 2},
    {"stFnt:fontFamily", 0x8, 0x2, 2},
    {"stFnt:fontFileName", 0x8, 0x2, 2},
    {"stFnt:fontName", 0x8, 0x2, 2},
    {"stFnt:fontType", 0x8, 0x2, 2},
    {"stFnt:versionString", 0x8, 0x2, 2},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_xmpTPg_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_xmpTPg_proplist[] = {
    {"xmpTPg:MaxPageSize", 0x8, 0x1, 3},
    {"xmpTPg:NPages", 0x1000008, 0x1, 3},
    {"xmpTPg:Colorants", 0x1010, 0x2, 2},
    {"xmpTPg:PlateNames", 0x1010, 0x2, 2},
    {"xmpTPg:Fonts", 0x1020, 0x2, 2},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_xmpDM_usage[] = {{0x10, 1}, {0x2, 2}, {0x1, 1}};
constexpr xmp_property_def xmp_xmpDM_proplist[] = {
    {"xmpDM:comment", 0x8, 0x2, 2},
    {"xmpDM:managed", 0x8, 0x2, 2},
    {"xmpDM:name", 0x8, 0x2, 2},
    {"xmpDM:quality", 0x8, 0x2, 2},
    {"xmpDM:target", 0x8, 0x2, 2},
    {"xmpDM:timeFormat", 0x8, 0x2, 2},
    {"xmpDM:timeValue", 0x8, 0x2, 2},
    {"xmpDM:track", 0x8, 0x2, 2},
    {"xmpDM:type", 0x8, 0x2, 2},
    {"xmpDM:useFileBeatsMarker", 0x8, 0x2, 2},
    {"xmpDM:value", 0x8, 0x2, 2},
    {"xmpDM:duration", 0x1000008, 0x2, 2},
    {"xmpDM:frameOverlappingPercentage", 0x1000008, 0x2, 2},
    {"xmpDM:frameSize", 0x1000008, 0x2, 2},
    {"xmpDM:location", 0x1000008, 0x2, 2},
    {"xmpDM:path", 0x1000008, 0x2, 2},
    {"xmpDM:riseInDecibel", 0x1000008, 0x2, 2},
    {"xmpDM:riseInTimeDuration", 0x1000008, 0x2, 2},
    {"xmpDM:scale", 0x1000008, 0x2, 2},
    {"xmpDM:startTime", 0x1000008, 0x2, 2},
    {"xmpDM:webStatement", 0x1000008, 0x2, 2},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_pdfe_usage[] = {{0xC00, 1}, {0x1, 1}};
constexpr xmp_property_def xmp_pdfe_proplist[] = {
    {"pdfe:ISOPDFEVersion", 0x8, 0xC00, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_pdfvcrid_usage[] = {{0x30000, 1}, {0x1, 1}};
constexpr xmp_property_def xmp_pdfvcrid_proplist[] = {
    {"pdfvcrid:GTS_PDFVCRVersion", 0x8, 0x30002, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_pdfaExtension_usage[] = {{0xE, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_pdfaExtension_proplist[] = {
    {"pdfaExtension:schemas", 0x801020, 0x2, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_pdfaSchema_usage[] = {{0xE, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_pdfaSchema_proplist[] = {
    {"pdfaSchema:namespaceURI", 0x8, 0x2, 3},
    {"pdfaSchema:prefix", 0x8, 0x2, 3},
    {"pdfaSchema:schema", 0x8, 0x2, 3},
    {"pdfaSchema:property", 0x1010, 0x2, 3},
    {"pdfaSchema:valueType", 0x1010, 0x2, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_pdfaProperty_usage[] = {{0xE, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_pdfaProperty_proplist[] = {
    {"pdfaProperty:category", 0x8, 0x2, 3},
    {"pdfaProperty:description", 0x8, 0x2, 3},
    {"pdfaProperty:name", 0x8, 0x2, 3},
    {"pdfaProperty:valueType", 0x8, 0x2, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_pdfaType_usage[] = {{0xE, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_pdfaType_proplist[] = {
    {"pdfaType:description", 0x8, 0x2, 3},
    {"pdfaType:namespaceURI", 0x8, 0x2, 3},
    {"pdfaType:prefix", 0x8, 0x2, 3},
    {"pdfaType:type", 0x8, 0x2, 3},
    {"pdfaType:field", 0x1010, 0x2, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_pdfaField_usage[] = {{0xE, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_pdfaField_proplist[] = {
    {"pdfaField:description", 0x8, 0x2, 3},
    {"pdfaField:name", 0x8, 0x2, 3},
    {"pdfaField:valueType", 0x8, 0x2, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_pdfxid_usage[] = {{0x300, 1}, {0x1, 1}};
// Trapped is listed here and in the pdf list. The validator picks the list by the namespace of the
// element first, so the two rows do not compete and may carry different numbers.
constexpr xmp_property_def xmp_pdfxid_proplist[] = {
    {"pdfxid:GTS_PDFXVersion", 0x8, 0x302, 3},
    {"pdfxid:Trapped", 0x8, 0x102, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_photoshop_usage[] = {{0x2, 3}, {0x1, 1}};
// SupplementalCategories has two rows that differ in their numbers. The validator does not stop at
// the first row with a matching name but goes on until one covers the current part, so both rows
// are needed and neither is a duplicate to be removed.
constexpr xmp_property_def xmp_photoshop_proplist[] = {
    {"photoshop:AuthorsPosition", 0x8, 0x1, 3},
    {"photoshop:CaptionWriter", 0x8, 0x1, 3},
    {"photoshop:Category", 0x8, 0x1, 3},
    {"photoshop:City", 0x8, 0x1, 3},
    {"photoshop:Country", 0x8, 0x1, 3},
    {"photoshop:Credit", 0x8, 0x1, 3},
    {"photoshop:Headline", 0x8, 0x1, 3},
    {"photoshop:Instructions", 0x8, 0x1, 3},
    {"photoshop:Source", 0x8, 0x1, 3},
    {"photoshop:State", 0x8, 0x1, 3},
    {"photoshop:TransmissionReference", 0x8, 0x1, 3},
    {"photoshop:DateCreated", 0x1000100, 0x1, 3},
    {"photoshop:SupplementalCategories", 0x8, 0x1, 1},
    {"photoshop:SupplementalCategories", 0x1020, 0x1, 2},
    {"photoshop:Urgency", 0x1000008, 0x1, 3},
    {"", 0x1, 0, 0}};
// No property list follows, as with xmpS; the table row for crs carries a null pointer.
constexpr xmp_usage xmp_crs_usage[] = {{0x10, 1}, {0x2, 2}, {0x1, 1}};
constexpr xmp_usage xmp_exif_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_exif_proplist[] = {
    {"exif:Columns", 0x1000008, 0x2, 2},
    {"exif:Rows", 0x1000008, 0x2, 2},
    {"exif:Fired", 0x8, 0x2, 2},
    {"exif:Function", 0x8, 0x2, 2},
    {"exif:Mode", 0x8, 0x2, 2},
    {"exif:RedEyeMode", 0x8, 0x2, 2},
    {"exif:Return", 0x8, 0x2, 2},
    {"exif:Names", 0x1010, 0x2, 2},
    {"exif:Settings", 0x1010, 0x2, 2},
    {"exif:Values", 0x1010, 0x2, 2},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_exif_aux_usage[] = {{0x10, 1}, {0x2, 2}, {0x1, 1}};
// The schema is called exif_aux in the tables while its properties are written with aux. Only the
// text after the colon takes part in the property match, so "aux:Lens" is found as "Lens".
constexpr xmp_property_def xmp_exif_aux_proplist[] = {
    {"aux:Lens", 0x8, 0x2, 2},
    {"aux:SerialNumber", 0x8, 0x2, 2},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_tiff_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_tiff_proplist[] = {
    {"tiff:Artist", 0x8, 0x1, 3},
    {"tiff:Make", 0x8, 0x1, 3},
    {"tiff:Model", 0x8, 0x1, 3},
    {"tiff:Software", 0x8, 0x1, 3},
    {"tiff:BitsPerSample", 0x1001010, 0x1, 3},
    {"tiff:PrimaryChromaticities", 0x1001010, 0x1, 3},
    {"tiff:ReferenceBlackWhite", 0x1001010, 0x1, 3},
    {"tiff:TransferFunction", 0x1001010, 0x1, 3},
    {"tiff:WhitePoint", 0x1001010, 0x1, 3},
    {"tiff:YCbCrCoefficients", 0x1001010, 0x1, 3},
    {"tiff:YCbCrSubSampling", 0x1001010, 0x1, 3},
    {"tiff:Compression", 0x1000008, 0x1, 3},
    {"tiff:ImageLength", 0x1000008, 0x1, 3},
    {"tiff:ImageWidth", 0x1000008, 0x1, 3},
    {"tiff:Orientation", 0x1000008, 0x1, 3},
    {"tiff:PhotometricInterpretation", 0x1000008, 0x1, 3},
    {"tiff:PlanarConfiguration", 0x1000008, 0x1, 3},
    {"tiff:ResolutionUnit", 0x1000008, 0x1, 3},
    {"tiff:SamplesPerPixel", 0x1000008, 0x1, 3},
    {"tiff:XResolution", 0x1000008, 0x1, 3},
    {"tiff:YCbCrPositioning", 0x1000008, 0x1, 3},
    {"tiff:YResolution", 0x1000008, 0x1, 3},
    {"tiff:Copyright", 0x1840, 0x1, 3},
    {"tiff:ImageDescription", 0x1840, 0x1, 3},
    {"tiff:DateTime", 0x1100, 0x1, 3},
    {"", 0x1, 0, 0}};
// The third schema without a property list, after xmpS and crs.
constexpr xmp_usage xmp_Iptc4xmpCore_usage[] = {{0x10, 3}, {0x1, 1}};
constexpr xmp_usage xmp_stDim_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_stDim_proplist[] = {
    {"stDim:w", 0x1000008, 0x1, 3},
    {"stDim:h", 0x1000008, 0x1, 3},
    {"stDim:unit", 0x8, 0x1, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_xmpGImg_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_xmpGImg_proplist[] = {
    {"xapGImg:format", 0x8, 0x1, 3},
    {"xapGImg:image", 0x8, 0x1, 3},
    {"xapGImg:height", 0x1000008, 0x1, 3},
    {"xapGImg:width", 0x1000008, 0x1, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_stEvt_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_stEvt_proplist[] = {
    {"stEvt:action", 0x8, 0x1, 3},
    {"stEvt:parameters", 0x8, 0x1, 3},
    {"stEvt:softwareAgent", 0x8, 0x1, 3},
    {"stEvt:instanceID", 0x1000200, 0x1, 3},
    {"stEvt:when", 0x1000100, 0x1, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_stRef_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_stRef_proplist[] = {
    {"stRef:documentID", 0x1000200, 0x1, 3},
    {"stRef:instanceID", 0x1000200, 0x1, 3},
    {"stRef:manageTo", 0x1000008, 0x1, 3},
    {"stRef:manageUI", 0x1000008, 0x1, 3},
    {"stRef:manager", 0x8, 0x1, 3},
    {"stRef:managerVariant", 0x8, 0x1, 3},
    {"stRef:renditionClass", 0x8, 0x1, 3},
    {"stRef:renditionParams", 0x8, 0x1, 3},
    {"stRef:versionID", 0x8, 0x1, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_stVer_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_stVer_proplist[] = {
    {"stVer:comments", 0x8, 0x1, 3},
    {"stVer:event", 0x8, 0x1, 3},
    {"stVer:modifier", 0x8, 0x1, 3},
    {"stVer:version", 0x8, 0x1, 3},
    {"stVer:modifyDate", 0x1000100, 0x1, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_stJob_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_stJob_proplist[] = {
    {"stJob:id", 0x8, 0x1, 3},
    {"stJob:name", 0x8, 0x1, 3},
    {"stJob:url", 0x1000008, 0x1, 3},
    {"", 0x1, 0, 0}};
constexpr xmp_usage xmp_xmpidq_usage[] = {{0x2, 3}, {0x1, 1}};
constexpr xmp_property_def xmp_xmpidq_proplist[] = {
    {"xmpidq:Scheme", 0x8, 0x1, 3},
    {"", 0x1, 0, 0}};

// The position in this array is the schema number used across the tables: 0 is dc, 4 is pdfaid, 19
// is pdfxid. The validator also relies on it, since the index it finds among the packet's accepted
// prefixes is used directly on standard_schema. Inserting a schema in the middle shifts the later
// numbers, so the ns() arguments and the rows of standard_schema have to move with it.
constexpr const char *schema_prefixes[XMP_STANDARD_SCHEMAS] = {
    "dc", "pdf", "xmp", "xmpMM", "pdfaid", "xmpS", "xmpBJ", "xmpRights", "xmpG", "stFnt",
    "xmpTPg", "xmpDM", "pdfe", "pdfvcrid", "pdfaExtension", "pdfaSchema", "pdfaProperty",
    "pdfaType", "pdfaField", "pdfxid", "photoshop", "crs", "exif", "exif_aux", "tiff",
    "Iptc4xmpCore", "stDim", "xmpGImg", "stEvt", "stRef", "stVer", "stJob", "xmpidq"};

// Compares the generated prefixes with the handwritten ones row by row and fails at the first
// mismatch. It is constexpr so that the assertion below can run it during compilation.
constexpr bool namespaces_in_schema_order() {
    for (int i = 0; i < XMP_STANDARD_SCHEMAS; ++i)
        if (!same_text(xmp_namespaces[i].prefix, schema_prefixes[i])) return false;
    return true;
}
// Without this check, two swapped rows in the generated file would still compile, and ns() would
// give schemas the URI of a neighbour. It covers the prefixes only; whether a URI belongs to its
// prefix is not checked.
static_assert(namespaces_in_schema_order(), "kq_xmpns.inc must follow the schema order");

}  // namespace

// Row i must use schema_prefixes[i] and ns(i) together with the arrays of the same schema. The
// assertion above does not see this pairing, so a wrong usage or property array in a row goes
// unnoticed by the compiler. A null property list is allowed, as in rows 5, 21 and 25, and readers
// must test for it before walking the list.
const xmp_schema_def standard_schema[XMP_STANDARD_SCHEMAS] = {
    {schema_prefixes[0], ns(0), xmp_dc_usage, xmp_dc_proplist},
    {schema_prefixes[1], ns(1), xmp_pdf_usage, xmp_pdf_proplist},
    {schema_prefixes[2], ns(2), xmp_xmp_usage, xmp_xmp_proplist},
    {schema_prefixes[3], ns(3), xmp_xmpMM_usage, xmp_xmpMM_proplist},
    {schema_prefixes[4], ns(4), xmp_pdfaid_usage, xmp_pdfaid_proplist},
    {schema_prefixes[5], ns(5), xmp_xmpS_usage, nullptr},
    {schema_prefixes[6], ns(6), xmp_xmpBJ_usage, xmp_xmpBJ_proplist},
    {schema_prefixes[7], ns(7), xmp_xmpRights_usage, xmp_xmpRights_proplist},
    {schema_prefixes[8], ns(8), xmp_xmpG_usage, xmp_xmpG_proplist},
    {schema_prefixes[9], ns(9), xmp_stFnt_usage, xmp_stFnt_proplist},
    {schema_prefixes[10], ns(10), xmp_xmpTPg_usage, xmp_xmpTPg_proplist},
    {schema_prefixes[11], ns(11), xmp_xmpDM_usage, xmp_xmpDM_proplist},
    {schema_prefixes[12], ns(12), xmp_pdfe_usage, xmp_pdfe_proplist},
    {schema_prefixes[13], ns(13), xmp_pdfvcrid_usage, xmp_pdfvcrid_proplist},
    {schema_prefixes[14], ns(14), xmp_pdfaExtension_usage, xmp_pdfaExtension_proplist},
    {schema_prefixes[15], ns(15), xmp_pdfaSchema_usage, xmp_pdfaSchema_proplist},
    {schema_prefixes[16], ns(16), xmp_pdfaProperty_usage, xmp_pdfaProperty_proplist},
    {schema_prefixes[17], ns(17), xmp_pdfaType_usage, xmp_pdfaType_proplist},
    {schema_prefixes[18], ns(18), xmp_pdfaField_usage, xmp_pdfaField_proplist},
    {schema_prefixes[19], ns(19), xmp_pdfxid_usage, xmp_pdfxid_proplist},
    {schema_prefixes[20], ns(20), xmp_photoshop_usage, xmp_photoshop_proplist},
    {schema_prefixes[21], ns(21), xmp_crs_usage, nullptr},
    {schema_prefixes[22], ns(22), xmp_exif_usage, xmp_exif_proplist},
    {schema_prefixes[23], ns(23), xmp_exif_aux_usage, xmp_exif_aux_proplist},
    {schema_prefixes[24], ns(24), xmp_tiff_usage, xmp_tiff_proplist},
    {schema_prefixes[25], ns(25), xmp_Iptc4xmpCore_usage, nullptr},
    {schema_prefixes[26], ns(26), xmp_stDim_usage, xmp_stDim_proplist},
    {schema_prefixes[27], ns(27), xmp_xmpGImg_usage, xmp_xmpGImg_proplist},
    {schema_prefixes[28], ns(28), xmp_stEvt_usage, xmp_stEvt_proplist},
    {schema_prefixes[29], ns(29), xmp_stRef_usage, xmp_stRef_proplist},
    {schema_prefixes[30], ns(30), xmp_stVer_usage, xmp_stVer_proplist},
    {schema_prefixes[31], ns(31), xmp_stJob_usage, xmp_stJob_proplist},
    {schema_prefixes[32], ns(32), xmp_xmpidq_usage, xmp_xmpidq_proplist},
};

// Maps DocInfo keys to XMP properties, several rows to a key. The order carries meaning because
// both finders return the first match: "Title" without a prefix gives the dc row, and the pdf, xmp
// and xap rows are reached only when asked for. The xap and xapMM rows share a URI with the xmp
// and xmpMM rows and stand below them, so a search by URI gives the newer prefix. The row with the
// empty key ends the table.
const xmp_docinfo_property docinfo_properties[XMP_DOCINFO_PROPERTIES] = {
    {"Title", "dc", ns(0), "title", 0x401840, 0x2},
    {"Author", "dc", ns(0), "creator", 0x401010, 0x2},
    {"Subject", "dc", ns(0), "description", 0x401840, 0x2},
    {"Keywords", "pdf", ns(1), "Keywords", 0x400008, 0x2},
    {"Creator", "xmp", ns(2), "CreatorTool", 0x400008, 0x2},
    {"Producer", "pdf", ns(1), "Producer", 0x200008, 0x2},
    {"CreationDate", "xmp", ns(2), "CreateDate", 0x200100, 0x2},
    {"ModDate", "xmp", ns(2), "ModifyDate", 0x200100, 0x2},
    {"part", "pdfaid", ns(4), "part", 0x400008, 0x42},
    {"conformance", "pdfaid", ns(4), "conformance", 0x400008, 0x42},
    {"MetadataDate", "xmp", ns(2), "MetadataDate", 0x200100, 0x2},
    {"DocumentID", "xmpMM", ns(3), "DocumentID", 0x100200, 0x2},
    {"InstanceID", "xmpMM", ns(3), "InstanceID", 0x200200, 0x2},
    {"Title", "pdf", ns(1), "Title", 0x400008, 0x2},
    {"Title", "xmp", ns(2), "Title", 0x401840, 0x2},
    {"Title", "xap", ns(2), "Title", 0x401840, 0x1},
    {"Author", "xmp", ns(2), "Authors", 0x401010, 0x2},
    {"Author", "xap", ns(2), "Authors", 0x401010, 0x1},
    {"Author", "pdf", ns(1), "Author", 0x400008, 0x2},
    {"Subject", "pdf", ns(1), "Subject", 0x400008, 0x2},
    {"Subject", "xmp", ns(2), "Description", 0x401840, 0x2},
    {"Subject", "xap", ns(2), "Description", 0x401840, 0x1},
    {"Keywords", "dc", ns(0), "subject", 0x401020, 0x2},
    {"Keywords", "xmp", ns(2), "Keywords", 0x401020, 0x2},
    {"Keywords", "xap", ns(2), "Keywords", 0x401020, 0x1},
    {"Creator", "xap", ns(2), "CreatorTool", 0x400008, 0x1},
    {"Creator", "pdf", ns(1), "Creator", 0x400008, 0x2},
    {"CreationDate", "xap", ns(2), "CreateDate", 0x200100, 0x1},
    {"CreationDate", "pdf", ns(1), "CreationDate", 0x200100, 0x2},
    {"ModDate", "xap", ns(2), "ModifyDate", 0x200100, 0x1},
    {"ModDate", "pdf", ns(1), "ModDate", 0x200100, 0x2},
    {"Trapped", "pdf", ns(1), "Trapped", 0x400008, 0x102},
    {"GTS_PDFXVersion", "pdfxid", ns(19), "GTS_PDFXVersion", 0x400008, 0x302},
    {"GTS_PDFXConformance", "pdfx", ns(1), "GTS_PDFXConformance", 0x400008, 0x300},
    {"MetadataDate", "xap", ns(2), "MetadataDate", 0x200100, 0x1},
    {"DocumentID", "xapMM", ns(3), "DocumentID", 0x100200, 0x1},
    {"InstanceID", "xapMM", ns(3), "InstanceID", 0x200200, 0x1},
    {"", "", "", "", 0x1, 0x1},
};

// The row number is the result of bas_xmp_is_standard_type, and the validator switches on it, so
// rows must not be moved or inserted without changing typed_value. In the flags, 0x10, 0x20 and
// 0x40 allow the three choice forms and 0x100, 0x200 and 0x400 the alt, bag and seq containers.
// "Lang Alt" with 0x101, for example, may appear only plain or after alt. The rows with 0x10000
// are the same ones that typed_value accepts. The null name fills the extra slot past
// XMP_STANDARD_TYPES.
const xmp_value_type xmp_standard_types_list[XMP_STANDARD_TYPES + 1] = {
    {"Text", 0x771},
    {"Date", 0x10771},
    {"Integer", 0x10771},
    {"Boolean", 0x10001},
    {"Choice", 0x1},
    {"Alt", 0x1},
    {"Bag", 0x1},
    {"Seq", 0x1},
    {"Lang Alt", 0x101},
    {"Rational", 0x10771},
    {"Real", 0x10771},
    {"URI", 0x10771},
    {"URL", 0x10771},
    {"Version", 0x771},
    {"AgentName", 0x701},
    {"XPath", 0x771},
    {"CFAPattern", 0x701},
    {"DeviceSettings", 0x701},
    {"Dimensions", 0x701},
    {"Flash", 0x701},
    {"GPSCoordinate", 0x701},
    {"Job", 0x701},
    {"Locale", 0x10701},
    {"MIMEType", 0x10701},
    {"OECF_SFR", 0x701},
    {"ProperName", 0x771},
    {"RenditionClass", 0x701},
    {"ResourceEvent", 0x701},
    {"ResourceRef", 0x701},
    {"Thumbnail", 0x771},
    {nullptr, 0}};

namespace {

// Where char is signed, a UTF-8 byte above 0x7F would be negative: it would count as blank in the
// test against 0x20 and could be taken for the end mark -1.
unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// The next byte above 0x20 of p (advanced past it), or -1 at the end.
int next_significant(const char *&p) {
    while (*p && uc(*p) <= 0x20) ++p;
    // At the end p stays on the terminator, so another call gives -1 again and does not run past
    // the string.
    return *p ? uc(*p++) : -1;
}

// Semantic equality of text with the concatenation of n pieces; no text is
// built, so nothing is allocated.
bool pieces_equal(const char *text, const char *const *pieces, size_t n, bool exact) {
    // A null text or an empty list of pieces equals nothing. The pieces themselves must not be
    // null.
    if (!text || n == 0) return false;
    size_t k = 0;
    const char *p = pieces[0];
    // Reads the pieces as one stream. When one runs out, the loop moves on to the next and tries
    // again, so empty or blank pieces are passed over, and -1 comes back only after the last
    // piece.
    auto next_piece_byte = [&]() -> int {
        for (;;) {
            int c = next_significant(p);
            // The order of the two tests matters: k advances only when the current piece is used
            // up.
            if (c >= 0 || ++k >= n) return c;
            p = pieces[k];
        }
    };
    // Records that at least one significant byte matched. Two blank strings would otherwise reach
    // their ends together and count as equal.
    bool any = false;
    for (;;) {
        // Blanks and control bytes are dropped on both sides, even inside words, and piece borders
        // leave no trace. The text "seq  text" therefore equals the pieces "seq" and "Text" when
        // case is ignored, since both are read as SEQTEXT.
        int x = next_significant(text);
        int y = next_piece_byte();
        // Equal only if both sides end at the same step. If one still has a byte, x and y differ
        // and the longer side decides against a match.
        if (x < 0 || y < 0) return x == y && any;
        if (!exact) {
            // Case is folded one byte at a time, after the end test, so -1 never reaches the
            // conversion.
            x = bas_toupper(static_cast<unsigned char>(x));
            y = bas_toupper(static_cast<unsigned char>(y));
        }
        if (x != y) return false;
        any = true;
    }
}

// The flag bits are those of the value type rows. Case and blanks in the forms do not matter,
// because they are compared through pieces_equal with exact off.
constexpr struct {
    uint32_t flag;
    const char *form;
} choice_forms[] = {{0x10, "Choice of"}, {0x20, "Open Choice of"}, {0x40, "Closed Choice of"}};

// Links the container bits of a value type row to the word written before the type name, as in
// "bag ProperName".
constexpr struct {
    uint32_t flag;
    const char *word;
} container_words[] = {{0x100, "alt"}, {0x200, "bag"}, {0x400, "seq"}};

}  // namespace

// Returns 1 when the strings agree apart from blanks and control bytes, else 0; case counts only
// if exact is nonzero. Null or blank strings match nothing, not even each other, so callers need
// no null test of their own.
int bas_xmp_compare_semantic(const char *a, const char *b, int exact) {
    // Only b needs a test here, because pieces_equal checks its text but not the pieces.
    if (!b) return 0;
    return pieces_equal(a, &b, 1, exact != 0);
}

// Tests the text against each choice form that the row permits, optionally after a container word.
// For the container "seq" and the row Integer, "seq Closed Choice of Integer" matches. Whether the
// row allows that container is not tested here; the caller has to do that. A row such as
// AgentName, 0x701, has no choice bit and gives 0.
int bas_xmp_is_standard_type_choice(const char *container, const xmp_value_type *row,
                                    const char *text) {
    for (const auto &c : choice_forms) {
        if (!(row->flags & c.flag)) continue;
        // The optional container comes first so that leaving it out is a matter of starting one
        // element later with two pieces instead of three, which also keeps the null pointer away
        // from pieces_equal.
        const char *with[] = {container, c.form, row->name};
        if (container ? pieces_equal(text, with, 3, false) : pieces_equal(text, with + 1, 2, false))
            return 1;
    }
    return 0;
}

// Tests a container word followed directly by the type name, with no choice form between them.
// Date accepts "alt", "bag" and "seq", while Boolean, 0x10001, has no container bit and gives 0.
int bas_xmp_is_standard_type_container(const xmp_value_type *row, const char *text) {
    for (const auto &c : container_words) {
        const char *pieces[] = {c.word, row->name};
        if ((row->flags & c.flag) && pieces_equal(text, pieces, 2, false)) return 1;
    }
    return 0;
}

// Turns a written value type into its row number, or -1 if no row accepts it. Each row is tried in
// all its permitted forms before the next one. "seq date" fails on row 0, Text, and then matches
// row 1 as "seq" plus "Date", so the result is 1: the number names the base type and the container
// is lost. Null text ends in -1.
int bas_xmp_is_standard_type(const char *text) {
    for (int i = 0; i < XMP_STANDARD_TYPES; ++i) {
        const xmp_value_type *row = &xmp_standard_types_list[i];
        if (bas_xmp_compare_semantic(text, row->name, 0)) return i;
        if (row->flags & kind_container_mask) {
            // The null container asks for the bare form, such as "Choice of Text".
            if (bas_xmp_is_standard_type_choice(nullptr, row, text)) return i;
            // The container bit is tested here because the choice function looks only at the
            // choice bits. Without the test, a container the row does not allow would be accepted.
            for (const auto &c : container_words)
                if ((row->flags & c.flag) && bas_xmp_is_standard_type_choice(c.word, row, text))
                    return i;
        }
        // Stands outside the mask test, so this form depends on the row's own container bits
        // alone.
        if (bas_xmp_is_standard_type_container(row, text)) return i;
    }
    return -1;
}

// Compares key and prefix byte for byte, unlike the value type search. A null prefix accepts any
// and so gives the first row of the key: "Title" gives dc, while "Title" with "pdf" gives the pdf
// row. The result points into the static table, must not be freed, and is null if nothing fits.
const xmp_docinfo_property *zep_bas_xmp_find_property_by_key(const char *key, const char *prefix) {
    if (!key) return nullptr;
    // The loop ends at the row with the empty key, so an empty key finds nothing.
    for (const xmp_docinfo_property *r = docinfo_properties; *r->key; ++r)
        if (!std::strcmp(r->key, key) && (!prefix || !std::strcmp(r->prefix, prefix))) return r;
    return nullptr;
}

// The reverse search, from the XMP property name and its namespace to the DocInfo row. A null URI
// accepts any namespace, and case counts: "title" gives the dc row, but "Title" gives the first
// row spelled that way, which is the pdf one. The URI must match exactly, blanks included.
const xmp_docinfo_property *zep_bas_xmp_find_property_by_entry_ns(const char *name,
                                                                  const char *uri) {
    if (!name) return nullptr;
    for (const xmp_docinfo_property *r = docinfo_properties; *r->key; ++r)
        if (!std::strcmp(r->property, name) && (!uri || !std::strcmp(r->namespace_uri, uri)))
            return r;
    return nullptr;
}
