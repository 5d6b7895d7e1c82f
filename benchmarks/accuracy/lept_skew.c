/* lept-skew: Leptonica's skew finder on one image, for the accuracy peers; prints "ANGLE CONFIDENCE" (degrees,
   clockwise turn that straightens the text lines) or "none". */
#include <leptonica/allheaders.h>
#include <stdio.h>

enum { kInkThreshold = 130 }; /* gray level below which a pixel is ink for the 1-bit image */

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: lept-skew IMAGE\n");
        return 2;
    }
    setMsgSeverity(L_SEVERITY_NONE);
    PIX* pix = pixRead(argv[1]);
    PIX* gray = pix ? pixConvertTo8(pix, 0) : NULL;
    PIX* bin = gray ? pixConvertTo1(gray, kInkThreshold) : NULL;
    l_float32 angle = 0, conf = 0;
    if (bin && pixFindSkew(bin, &angle, &conf) == 0 && conf > 0)
        printf("%.3f %.3f\n", angle, conf);
    else
        printf("none\n");
    pixDestroy(&bin);
    pixDestroy(&gray);
    pixDestroy(&pix);
    return 0;
}
