/* Vellumar: image-processing routines for R's .C interface.
 *
 * Every routine named here is exported from the module Vellumar.so under
 * its plain C name; nothing else is. Routines meant for .C take only
 * pointers to R vectors and return nothing; the building blocks take plain
 * values. Images are int vectors of H rows x W columns x D channels, sample
 * (y, x, c) at index y + H*x + H*W*c, samples 0..255.
 *
 * A status flag (last argument, where a routine has one) is written once:
 * 1 on success, -1 on failure.
 *
 * Routines that use the runtime random generator or the Shen-Castan
 * variables are not reentrant: do not run them concurrently in one process.
 */
#ifndef VELLUMAR_H
#define VELLUMAR_H

#if defined(__GNUC__)
#define VELLUMAR_API __attribute__((visibility("default")))
#else
#define VELLUMAR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The family sections are kept in include/vellumar/ while the families
 * are being built. */
#include "vellumar/core.h"
#include "vellumar/io.h"
#include "vellumar/filters.h"
#include "vellumar/geometry.h"
#include "vellumar/edges.h"
#include "vellumar/shen_castan.h"
#include "vellumar/clustering.h"

#ifdef __cplusplus
}
#endif

#endif /* VELLUMAR_H */
