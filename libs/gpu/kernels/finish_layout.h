// Word offsets of the finish kernel's parameter block and the fixed positions of its aux table,
// shared by the kernel (GLSL) and the host that packs them (C++).
#ifndef VM_GPU_FINISH_LAYOUT_H
#define VM_GPU_FINISH_LAYOUT_H

#define F_W 0
#define F_H 1
#define F_NMASK 2
#define F_MASK_OFF 3
#define F_SRGB_OFF 4
#define F_CURVE_OFF 5
#define F_CURVES 6
#define F_GAIN 7
#define F_EV 8
#define F_AIR 9
#define F_AIR_PRE 10
#define F_HL 11
#define F_SH 12
#define F_CLAR 13
#define F_TEX 14
#define F_DEHAZE 15
#define F_SHARPEN 16
#define F_SHARPEN_MASK 17
#define F_HAS_CLAR 18
#define F_HAS_TEX 19
#define F_HAS_DARK 20
#define F_HAS_CHROMA 21
#define F_OPS_IDENTITY 22
#define F_VIBRANCE 23
#define F_SATURATION 24
#define F_MIXER 25
#define F_MIX_HUE 26
#define F_MIX_SAT 34
#define F_MIX_LUM 42
#define F_NPC 50
#define F_PC 51
#define F_BW 131
#define F_BW_MIX 132
#define F_GRADING 140
#define F_WHEELS 141
#define F_BLENDING 153
#define F_BALANCE 154
#define F_SKIN 155
#define F_BANDH 156
#define F_VIG 164
#define F_VIG_AMOUNT 165
#define F_VIG_START 166
#define F_VIG_WIDTH 167
#define F_VIG_ASPECT_MIX 168
#define F_VIG_POWER 169
#define F_VIG_HL 170
#define F_VIG_STYLE 171
#define F_VIG_VIEW 172
#define F_GRAIN 176
#define F_GRAIN_AMT 177
#define F_GRAIN_SC 178
#define F_GRAIN_ROUGH 179
#define F_GRAIN_SEED 180
#define F_GRAIN_AFF 181
#define F_REFINE_SAT 187
#define F_CALIB 188
#define F_CALIB_M 189
#define F_SHADOW_TINT 198
#define F_OUT_M 199
#define F_OUT_Y 208
#define F_OUT_TRC 211
#define F_OUT_GAMMA 212
#define F_Y0 213
#define F_WORDS 214

#define TONE_N 4096
#define CHROMA_N 8
#define SRGB_N 4097
#define CURVE_N 1024
#define AUX_SRGB_OFF 4104
#define AUX_CURVE_OFF 8201
#define MASK_SUMS 17
#define MASK_TERMS 21
#define NPC_MAX 8
#define PC_WORDS 10

#endif
