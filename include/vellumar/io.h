/* ---- Image files -------------------------------------------------------
 * The file routines take the file name first (element 0 of a character
 * vector) and end with a status flag: 1 on success, -1 on failure. Readers
 * put the first scanline of the file into row 0.
 *
 * JPEG: any file libjpeg decodes is read with D = its component count (1
 * grey, 3 RGB, 4 Adobe CMYK as stored); images with D = 1 (grey) or D = 3
 * (RGB) are written as baseline JPEG at libjpeg's default quality, other
 * depths fail. A fatal libjpeg error gives status -1 and removes a partly
 * written file; libjpeg prints its own warnings and errors. */
/* Width, height and component count from the header (written on success). */
VELLUMAR_API void read_jpg_img_info(char **filename, int *w, int *h, int *d, int *status);
/* Decodes into img, W x H x D samples as read_jpg_img_info reports them. */
VELLUMAR_API void read_jpg_img(char **filename, int *img, int *status);
/* Encodes img (W x H x D, low 8 bits of each sample). */
VELLUMAR_API void write_jpg_img(char **filename, int *img, int *w, int *h, int *d, int *status);
/* TIFF: every file libtiff's RGBA reader converts is read as D = 3 (red,
 * green, blue; alpha dropped), first directory only. The writer stores one
 * Deflate-compressed strip of 8-bit contiguous samples, min-is-black for
 * D = 1 and RGB otherwise. Failures print one of "Could not allocate
 * enough memory", "Could not read image", "Could not open outgoing image"
 * or "Could not write image" through REprintf; a file libtiff cannot open
 * or whose extents do not fit an R vector gives -1 silently. */
/* Width and height from the first directory; D is always 3. */
VELLUMAR_API void read_tiff_img_info(char **filename, int *w, int *h, int *d, int *status);
/* Reads the first directory into img, W x H x 3 samples. */
VELLUMAR_API void read_tiff_img(char **filename, int *img, int *status);
/* Writes img (W x H x D, low 8 bits of each sample). */
VELLUMAR_API void write_tiff_img(char **filename, int *img, int *w, int *h, int *d, int *status);
