#pragma once

// ITU-T G.711 A-law: one byte per 16-bit sample, *pOutCount = nByteLength / 2. Returns 1.
int EncodeG711ALaw(const short* pSamples, int nByteLength, unsigned char* pOut, int* pOutCount);
