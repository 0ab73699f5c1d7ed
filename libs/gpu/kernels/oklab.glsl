// OkLab over linear Rec.2020: the matrices of the processor's perceptual space, bit for bit, row by
// row (checked against color::perceptual::mats() by the tests).

const float OK_TO_LMS[9] = float[9](
    0.61668843,
    0.360159069,
    0.0230432935,
    0.265140206,
    0.635856509,
    0.0990302339,
    0.100150645,
    0.204004318,
    0.696324706);
const float OK_FROM_LMS[9] = float[9](
    2.1401403,
    -1.24635589,
    0.106431723,
    -0.884832442,
    2.16317272,
    -0.278361589,
    -0.0485790595,
    -0.4544909,
    1.50235629);
const float OK_TO_LAB[9] = float[9](
    0.210454255,
    0.793617785,
    -0.00407204684,
    1.9779985,
    -2.42859221,
    0.45059371,
    0.0259040371,
    0.782771766,
    -0.808675766);
const float OK_FROM_LAB[9] = float[9](
    1,
    0.396337777,
    0.215803757,
    1,
    -0.105561346,
    -0.0638541728,
    1,
    -0.0894841775,
    -1.29148555);

vec3 mul3(const float m[9], vec3 v) {
    return vec3(m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z);
}
float cbrt(float x) { return x == 0.0 ? x : sign(x) * pow(abs(x), 1.0 / 3.0); }
vec3 oklab(vec3 c) {
    vec3 l = mul3(OK_TO_LMS, c);
    return mul3(OK_TO_LAB, vec3(cbrt(l.x), cbrt(l.y), cbrt(l.z)));
}
vec3 oklab_inv(vec3 lab) {
    vec3 l = mul3(OK_FROM_LAB, lab);
    return mul3(OK_FROM_LMS, l * l * l);
}
