#include "ui/ZafLettering.h"

#include <algorithm>
#include <array>

namespace
{

// A point of an outline in 64ths of a pixel from the start of the baseline, y growing
// downwards; start marks the first point of a contour. Each contour ends on its first point.
struct OutlinePoint {
    int x = 0, y = 0;
    bool start = false;
};

// Z, A with its counter, F: the glyphs have straight edges only.
constexpr OutlinePoint kZaf7[] = {
    {25, -327, true},  {300, -327}, {300, -276},       {124, -64},  {305, -64},  {305, 0},
    {20, 0},           {20, -51},   {195, -263},       {25, -263},  {25, -327},  {563, -60, true},
    {432, -60},        {411, 0},    {326, 0},          {447, -327}, {548, -327}, {669, 0},
    {584, 0},          {563, -60},  {453, -120, true}, {542, -120}, {497, -250}, {453, -120},
    {711, -327, true}, {938, -327}, {938, -263},       {795, -263}, {795, -202}, {930, -202},
    {930, -138},       {795, -138}, {795, 0},          {711, 0},    {711, -327},
};

constexpr OutlinePoint kZaf14[] = {
    {50, -653, true},   {599, -653},  {599, -551},  {249, -127},
    {609, -127},        {609, 0},     {40, 0},      {40, -102},
    {391, -526},        {50, -526},   {50, -653},   {1128, -119, true},
    {864, -119},        {823, 0},     {653, 0},     {895, -653},
    {1096, -653},       {1338, 0},    {1169, 0},    {1128, -119},
    {906, -240, true},  {1085, -240}, {996, -500},  {906, -240},
    {1424, -653, true}, {1879, -653}, {1879, -526}, {1593, -526},
    {1593, -404},       {1862, -404}, {1862, -277}, {1593, -277},
    {1593, 0},          {1424, 0},    {1424, -653},
};

constexpr OutlinePoint kZaf22Oblique[] = {
    {179, -1026, true}, {1042, -1026},      {1009, -863}, {344, -200},  {897, -200},
    {857, 0},           {-36, 0},           {-6, -164},   {662, -826},  {140, -826},
    {179, -1026},       {1712, -187, true}, {1302, -187}, {1200, 0},    {929, 0},
    {1509, -1026},      {1811, -1026},      {1993, 0},    {1741, 0},    {1712, -187},
    {1402, -373, true}, {1677, -373},       {1615, -769}, {1402, -373}, {2339, -1026, true},
    {3052, -1026},      {3013, -826},       {2564, -826}, {2527, -635}, {2950, -635},
    {2910, -435},       {2488, -435},       {2403, 0},    {2139, 0},    {2339, -1026},
};

constexpr OutlinePoint kZaf46Oblique[] = {
    {374, -2146, true}, {2179, -2146},      {2110, -1804}, {719, -418},   {1876, -418},
    {1793, 0},          {-76, 0},           {-12, -342},   {1384, -1728}, {292, -1728},
    {374, -2146},       {3580, -391, true}, {2723, -391},  {2511, 0},     {1943, 0},
    {3156, -2146},      {3789, -2146},      {4168, 0},     {3642, 0},     {3580, -391},
    {2932, -781, true}, {3508, -781},       {3379, -1607}, {2932, -781},  {4892, -2146, true},
    {6384, -2146},      {6302, -1728},      {5364, -1728}, {5286, -1328}, {6170, -1328},
    {6087, -910},       {5204, -910},       {5027, 0},     {4474, 0},     {4892, -2146},
};

struct StoredOutline {
    TZafLettering lettering;
    std::span<const OutlinePoint> points;
};

constexpr StoredOutline kOutlines[] = {
    {{7, false}, kZaf7},
    {{14, false}, kZaf14},
    {{22, true}, kZaf22Oblique},
    {{46, true}, kZaf46Oblique},
};

constexpr std::array<TZafLettering, std::size(kOutlines)> kLetterings = [] {
    std::array<TZafLettering, std::size(kOutlines)> letterings{};
    for (std::size_t i = 0; i < std::size(kOutlines); ++i)
        letterings[i] = kOutlines[i].lettering;
    return letterings;
}();

} // namespace

std::span<const TZafLettering> StoredZafLetterings()
{
    return kLetterings;
}

QPainterPath StoredZafLettering(TZafLettering lettering, QPointF baseline)
{
    QPainterPath path;
    const auto stored =
        std::find_if(std::begin(kOutlines), std::end(kOutlines), [&](const StoredOutline &o) {
            return o.lettering.pixelSize == lettering.pixelSize &&
                   o.lettering.oblique == lettering.oblique;
        });
    if (stored == std::end(kOutlines))
        return path;
    for (const OutlinePoint &point : stored->points) {
        const QPointF at = baseline + QPointF(point.x / 64.0, point.y / 64.0);
        if (point.start)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    return path;
}
