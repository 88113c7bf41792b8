/*
 * Turns the text of a scene file into the records held by a Datafile. Both constructors read the
 * whole input into one string, and parse() hands it to a Reader, which walks the nested blocks by
 * keyword while its Lexer supplies characters, words and numbers from one shared position. Meshes,
 * shapes and actors are stored as their blocks close, so a reference by name finds just what came
 * earlier in the text. Once the Lexer fails, it answers as if the text were over, so the open
 * loops unwind and keep what was read. A last pass over the actors settles names, materials and
 * kinds.
 */
#include "physics/datafile.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>

#include "core/strings.h"
#include "core/trace.h"

namespace {

// Cannot be mistaken for a character, since Lexer::ch() returns bytes as 0 to 255.
constexpr int END = -1;

// Reads the whole stream, up to the limit; false (and nothing kept) for a longer one.
bool readAll(std::istream& in, std::string& out)
{
    out.clear();
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        // A short last read sets the stream's fail state but still delivers bytes, so the count
        // decides, not the state; the loop condition then ends the reading.
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        // Checked before appending, so out never grows past the limit, even for an endless stream.
        if (out.size() + got > Datafile::MAX_FILE_BYTES) {
            out.clear();
            return false;
        }
        out.append(buf, got);
    }
    return true;
}

// The longest prefix of text in the decimal floating-point syntax (sign, digits,
// point, fraction, exponent). Sets value and returns the characters used, 0 when
// nothing parses. "inf" and "nan" are recognised so that they can be refused.
std::size_t parseDecimal(std::string_view text, double& value)
{
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off here and put back at the end, because std::from_chars does not accept
    // a leading plus.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    auto lowerAt = [&](std::size_t k) {
        char c = k < text.size() ? text[k] : '\0';
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    if (lowerAt(i) == 'i' && lowerAt(i + 1) == 'n' && lowerAt(i + 2) == 'f') {
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return i + 3;
    }
    if (lowerAt(i) == 'n' && lowerAt(i + 1) == 'a' && lowerAt(i + 2) == 'n') {
        value = std::numeric_limits<double>::quiet_NaN();
        return i + 3;
    }
    const std::size_t mantissa = i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(static_cast<unsigned char>(text[i]))) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++digits;
        }
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
    // not.
    if (digits == 0)
        return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            ++k;
        // The exponent belongs to the number only if a digit follows. For "2e+x" just the "2" is
        // used and 1 is returned, while "-1.5e3}" uses six characters and gives -1500.
        if (k < text.size() && isDigit(static_cast<unsigned char>(text[k]))) {
            while (k < text.size() && isDigit(static_cast<unsigned char>(text[k])))
                ++k;
            i = k;
        }
    }
    double v = 0;
    const auto r = std::from_chars(text.data() + mantissa, text.data() + i, v, std::chars_format::general);
    // On a range error std::from_chars leaves v untouched, so the result is chosen from the
    // exponent's sign: "1e-999" becomes 0, while "1e999" becomes infinity, which toFiniteFloat()
    // then refuses.
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow is not finite; underflow is zero.
        bool tiny = false;
        for (std::size_t k = mantissa; k < i; ++k)
            if (text[k] == 'e' || text[k] == 'E') {
                tiny = k + 1 < i && text[k + 1] == '-';
                break;
            }
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc()) {
        return 0;
    }
    value = negative ? -v : v;
    return i;
}

// A float of the file, or false when it does not fit a finite float.
bool toFiniteFloat(double v, float& out)
{
    // The range is tested while the value is still a double, because converting one beyond the
    // float range is undefined.
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        return false;
    out = static_cast<float>(v);
    return true;
}

// Words, characters and numbers of a scene file held in memory. A failure (a malformed
// or non-finite number) acts like the end of the text from then on.
class Lexer {
public:
    // Both strings are kept by reference and must outlive the Lexer.
    Lexer(const std::string& text_, const std::string& file_) : text(text_), file(file_) {}

    bool failed() const { return broken; }

    // The next non-blank character, consumed; END at the end.
    int ch()
    {
        skipBlanks();
        if (broken || pos >= text.size())
            return END;
        return static_cast<unsigned char>(text[pos++]);
    }

    // The next run of non-blank characters, cut at MAX_WORD_LENGTH; "" at the end.
    std::string word()
    {
        // Braces do not end a word, so names and keywords need a blank before the next brace:
        // "Box1}" is one word, and its brace is not seen as a closing one.
        skipBlanks();
        std::string w;
        if (broken)
            return w;
        while (pos < text.size() && !isBlank(static_cast<unsigned char>(text[pos]))) {
            if (w.size() < MAX_WORD_LENGTH)
                w.push_back(text[pos]);
            // Characters beyond the limit are passed over as well; otherwise the tail of a long
            // word would come back as the next word.
            ++pos;
        }
        return w;
    }

    // A finite float; false (and the text ends) otherwise.
    bool number(float& out)
    {
        if (atEnd())
            return false;
        double v = 0;
        const std::size_t used = parseDecimal(std::string_view(text).substr(pos), v);
        if (used == 0)
            return fail("not a number");
        // Moved on before the finite check, so the trace of a number that is not finite gives the
        // offset just after it. Reading stops at the first character that is no part of the
        // number, so "3}" leaves the brace for ch().
        pos += used;
        if (!toFiniteFloat(v, out))
            return fail("a number is not finite");
        return true;
    }

    // An unsigned 32-bit integer; a negative or too large one gives UINT32_MAX, which no
    // index list accepts.
    bool unsignedNumber(uint32_t& out)
    {
        if (atEnd())
            return false;
        bool negative = false;
        std::size_t i = pos;
        if (text[i] == '+' || text[i] == '-') {
            negative = text[i] == '-';
            ++i;
        }
        const std::size_t first = i;
        uint64_t v = 0;
        while (i < text.size() && isDigit(static_cast<unsigned char>(text[i]))) {
            // Growth stops once v exceeds 32 bits: the largest value still multiplied is
            // 4294967295, which gives at most 42949672959, far inside 64 bits. The remaining
            // digits are still consumed.
            if (v <= UINT32_MAX)
                v = v * 10 + static_cast<uint64_t>(text[i] - '0');
            ++i;
        }
        if (i == first)
            return fail("not an integer");
        pos = i;
        out = negative || v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
        return true;
    }

    // A brace (not checked), then characters until the braces balance or the text ends.
    void skipBlock()
    {
        // The character after a keyword is taken as its opening brace whatever it is, so each
        // unknown keyword must be followed by a block. From here braces are counted character by
        // character, even inside words.
        ch();
        int depth = 1;
        while (depth > 0) {
            const int c = ch();
            if (c == END)
                return;
            if (c == '{')
                ++depth;
            else if (c == '}')
                --depth;
        }
    }

private:
    // The text ended (or broke) where a value was due: everything open ends quietly.
    bool atEnd()
    {
        skipBlanks();
        // A missing value sets the same flag as a malformed one, but without a trace. The callers
        // rely on a false result to mean that at least one character is left at pos.
        if (pos >= text.size())
            broken = true;
        return broken;
    }

    void skipBlanks()
    {
        while (pos < text.size() && isBlank(static_cast<unsigned char>(text[pos])))
            ++pos;
    }

    bool fail(const char* why)
    {
        // Just the first failure is traced. The result is false in each case, so that callers can
        // return it directly.
        if (!broken) {
            broken = true;
            TraceScope trace("Datafile - reading stopped");
            trace << file << " at byte " << static_cast<unsigned long>(pos) << ": " << why << std::endl;
        }
        return false;
    }

    const std::string& text;
    const std::string& file;
    // Offset of the next unread character; it only moves forward.
    std::size_t pos = 0;
    // Never cleared once set, which is what makes a failure final.
    bool broken = false;
};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The pose of a scene-file entry: rotated about Z, Y, then X by the angles in degrees,
// moved to the position.
Pose entryPose(const Vec3& pos, const Vec3& euler)
{
    Pose p;
    rotatePoseZ(p, euler.z);
    rotatePoseY(p, euler.y);
    rotatePoseX(p, euler.x);
    p.setTranslation(pos);
    orthogonalizePose(p);
    return p;
}

// Walks the block structure. A read method is called just after its keyword was taken and consumes
// the block from the opening to the closing brace, so that the caller's next word is a keyword
// again. A method that consumes one character too many or too few shifts everything after it. The
// Datafile is borrowed and filled in place.
class Reader {
public:
    Reader(Datafile& df_, const std::string& text) : df(df_), lex(text, df_.fileName) {}

    void run()
    {
        if (!findScene())
            return;
        lex.ch();  // the Scene block's brace
        while (true) {
            const std::string key = lex.word();
            // The empty word stands for both the end of the text and a Lexer failure, so the loop
            // cannot spin on broken input. The other block loops end the same way.
            if (key.empty() || key == "}")
                break;
            if (key == "Property")
                readProperty(df.properties);
            else if (key == "ConvexMesh")
                readConvexMesh();
            else if (key == "TriMesh")
                readTriMesh();
            else if (key == "Static")
                readGroup(Shape::STATIC);
            else if (key == "Kinematic")
                readGroup(Shape::KINEMATIC);
            else if (key == "Dynamic")
                readGroup(Shape::DYNAMIC);
            else if (key == "Visible")
                readGroup(Shape::VISIBLE);
            else if (key == "Special")
                readSpecial();
            else
                lex.skipBlock();
        }
        // Has to wait until everything is read, because a later entry can still add shapes to an
        // earlier actor through its "Parent" key.
        for (auto& a : df.actors)
            finishActor(*a);
    }

private:
    bool findScene()
    {
        while (true) {
            const std::string w = lex.word();
            if (w.empty())
                return false;
            if (w == "Scene")
                return true;
            // Blocks ahead of "Scene" are skipped whole, so the word is not recognised inside
            // them.
            lex.skipBlock();
        }
    }

    std::string readName()
    {
        lex.ch();
        std::string w = lex.word();
        // In an empty block the closing brace is itself the word. Returning here keeps the ch()
        // below from eating the first letter of the next keyword.
        if (w == "}" || w.empty())
            return {};
        lex.ch();
        return w;
    }

    void readVector(Vec3& out)
    {
        lex.ch();
        Vec3 v;
        // All three numbers must parse before out changes, so the caller's default survives a
        // vector that breaks off.
        if (lex.number(v.x) && lex.number(v.y) && lex.number(v.z))
            out = v;
        lex.ch();
    }

    void readScalar(float& out)
    {
        lex.ch();
        float v = 0;
        if (lex.number(v))
            out = v;
        lex.ch();
    }

    template <std::size_t N>
    void readFloatList(std::vector<std::array<float, N>>& out)
    {
        lex.ch();
        // Each item is a block of its own, as in "{ { 0 0 0 } { 1 0 0 } }". The outer closing
        // brace fails this test and is consumed by it, so nothing is left to read after the loop.
        while (lex.ch() == '{') {
            std::array<float, N> item{};
            for (auto& f : item)
                if (!lex.number(f))
                    return;
            out.push_back(item);
            lex.ch();
        }
    }

    void readVecList(std::vector<Vec3>& out)
    {
        std::vector<std::array<float, 3>> items;
        readFloatList<3>(items);
        out.reserve(out.size() + items.size());
        for (const auto& i : items)
            out.emplace_back(i[0], i[1], i[2]);
    }

    void readTriangleList(std::vector<std::array<uint32_t, 3>>& out)
    {
        lex.ch();
        while (lex.ch() == '{') {
            std::array<uint32_t, 3> t{};
            // Indices are not compared with the vertex count here, since "Tris" may come before
            // "Verts"; checkTriMesh() does it when the whole mesh is read.
            for (auto& v : t)
                if (!lex.unsignedNumber(v))
                    return;
            out.push_back(t);
            lex.ch();
        }
    }

    static int32_t parseInt(const std::string& w)
    {
        // Like "%d": leading sign and digits, 0 when none; clamped to 32 bits.
        std::size_t i = 0;
        bool negative = false;
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
            negative = w[i] == '-';
            ++i;
        }
        int64_t v = 0;
        while (i < w.size() && isDigit(static_cast<unsigned char>(w[i]))) {
            // The bound lets v reach 2147483648, so that INT32_MIN can be represented, and stops
            // growth well before 64 bits overflow. "-99999999999" stops at 9999999999 and is
            // clamped to INT32_MIN; "12abc" gives 12.
            if (v <= static_cast<int64_t>(INT32_MAX) + 1)
                v = v * 10 + (w[i] - '0');
            ++i;
        }
        if (negative)
            v = -v;
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }

    // The block holds exactly three words: type, name and value, for example "{ Int count 5 }".
    // Names and texts go into the shared string table, and the property keeps indices, which stay
    // valid when that table grows.
    void readProperty(std::vector<Property>& out)
    {
        lex.ch();
        const std::string type = lex.word();
        const std::string name = lex.word();
        const std::string value = lex.word();
        lex.ch();
        Property p;
        if (type == "Int") {
            df.strings.push_back(name);
            p.type = Property::INT;
            p.name = static_cast<int32_t>(df.strings.size() - 1);
            p.value.i = parseInt(value);
        } else if (type == "Float") {
            double v = 0;
            float f = 0;
            // The value has already been consumed as a word, so a bad one costs this property
            // alone and does not stop the Lexer. Text that is no number at all, such as "abc",
            // leaves f at 0 and the property is kept.
            if (parseDecimal(value, v) > 0 && !toFiniteFloat(v, f)) {
                TraceScope trace("Datafile - property dropped");
                trace << df.fileName << ": " << name << " is not finite" << std::endl;
                return;
            }
            df.strings.push_back(name);
            p.type = Property::FLOAT;
            p.name = static_cast<int32_t>(df.strings.size() - 1);
            p.value.f = f;
        } else if (type == "String") {
            // The value goes in before the name, which is why it sits at size - 2 and the name at
            // size - 1. In an empty table the value gets index 0 and the name index 1.
            df.strings.push_back(value);
            df.strings.push_back(name);
            p.type = Property::STRING;
            p.name = static_cast<int32_t>(df.strings.size() - 1);
            p.value.s = static_cast<int32_t>(df.strings.size() - 2);
        } else {
            return;
        }
        out.push_back(p);
    }

    void readConvexMesh()
    {
        lex.ch();
        auto m = std::make_unique<ConvexMesh>();
        while (true) {
            const std::string key = lex.word();
            if (key.empty() || key == "}")
                break;
            if (key == "Name")
                m->name = readName();
            else if (key == "Verts")
                readVecList(m->vertices);
            else
                lex.skipBlock();
        }
        df.convexMeshes.push_back(std::move(m));
    }

    // Gives the reason for refusing a mesh, or null if it is consistent. An optional list may be
    // absent or longer than the vertices, but not shorter, so a vertex index is valid in each list
    // that is present. Without vertices, a single triangle is enough to refuse the mesh.
    static const char* checkTriMesh(const TriMesh& m)
    {
        const std::size_t n = m.vertices.size();
        if (!m.normals.empty() && m.normals.size() < n)
            return "fewer normals than vertices";
        if (!m.colors.empty() && m.colors.size() < n)
            return "fewer colours than vertices";
        if (!m.uvs.empty() && m.uvs.size() < n)
            return "fewer texture coordinates than vertices";
        for (const auto& t : m.triangles)
            for (uint32_t v : t)
                if (v >= n)
                    return "a triangle index is out of range";
        return nullptr;
    }

    void readTriMesh()
    {
        lex.ch();
        auto m = std::make_unique<TriMesh>();
        while (true) {
            const std::string key = lex.word();
            if (key.empty() || key == "}")
                break;
            if (key == "Name")
                m->name = readName();
            else if (key == "Verts")
                readVecList(m->vertices);
            else if (key == "Normals")
                readVecList(m->normals);
            else if (key == "Colors")
                readVecList(m->colors);
            else if (key == "UVCoords")
                readFloatList<2>(m->uvs);
            else if (key == "Tris")
                readTriangleList(m->triangles);
            else
                lex.skipBlock();
        }
        // Runs after the block is closed, when the order of the lists no longer matters. A dropped
        // mesh is not found by findMesh() later, so a visual naming it normally ends up without a
        // mesh and is dropped too.
        if (const char* why = checkTriMesh(*m)) {
            TraceScope trace("Datafile - mesh dropped");
            trace << df.fileName << ": " << m->name << ", " << why << std::endl;
            return;
        }
        df.triMeshes.push_back(std::move(m));
    }

    // Tells whether a shape keyword is allowed in a group. Static groups take all six types,
    // moving ones just the types up to CONVEX, visible ones just the two mesh types. The
    // comparison with CONVEX depends on the numeric order of Shape::Type. The type is set even
    // when the answer is false, so it counts only with a true result.
    static bool accepts(int32_t kind, const std::string& word, int32_t& type)
    {
        static const std::pair<const char*, int32_t> shapes[] = {
            {"Sphere", Shape::SPHERE}, {"Box", Shape::BOX},         {"Capsule", Shape::CAPSULE},
            {"Convex", Shape::CONVEX}, {"TriMesh", Shape::TRIMESH}, {"HMap", Shape::HEIGHTFIELD},
        };
        for (const auto& [name, t] : shapes) {
            if (word != name)
                continue;
            type = t;
            switch (kind) {
            case Shape::STATIC: return true;
            case Shape::KINEMATIC:
            case Shape::DYNAMIC: return t <= Shape::CONVEX;
            case Shape::VISIBLE: return t == Shape::TRIMESH || t == Shape::HEIGHTFIELD;
            default: return false;
            }
        }
        return false;
    }

    void readGroup(int32_t kind)
    {
        lex.ch();
        while (true) {
            const std::string key = lex.word();
            if (key.empty() || key == "}")
                break;
            int32_t type = 0;
            if (accepts(kind, key, type))
                readShape(kind, type);
            else
                lex.skipBlock();
        }
    }

    // The first match wins when names repeat. The pointer stays valid while the list grows,
    // because each mesh lives in its own allocation, but it is good only as long as the Datafile.
    template <class M>
    static M* findMesh(const std::vector<std::unique_ptr<M>>& list, const std::string& name)
    {
        for (const auto& m : list)
            if (m->name == name)
                return m.get();
        return nullptr;
    }

    // Reads one shape and hangs it on an actor. A collision shape joins its parent actor or founds
    // a new one; a visual joins a parent collision shape, or else gets a box of its own through
    // addWithBox(). Keys that do not suit the type, such as "Radius" in a Box, are skipped like
    // unknown ones.
    void readShape(int32_t kind, int32_t type)
    {
        lex.ch();
        auto s = std::make_unique<Shape>();
        s->kind = kind;
        s->type = type;
        Vec3 pos, euler;
        Actor* parentActor = nullptr;
        int32_t parentShape = -1;
        const bool radius = type == Shape::SPHERE || type == Shape::CAPSULE;
        const bool dims = type == Shape::BOX || type == Shape::HEIGHTFIELD;
        while (true) {
            const std::string key = lex.word();
            if (key.empty() || key == "}")
                break;
            if (key == "Name")
                s->name = readName();
            else if (key == "Group")
                s->group = readName();
            else if (key == "Pos")
                readVector(pos);
            else if (key == "Euler")
                readVector(euler);
            else if (key == "Material")
                s->material = readName();
            else if (key == "Property")
                readProperty(s->properties);
            else if (key == "Parent")
                findParent(*s, readName(), parentActor, parentShape);
            else if (key == "Radius" && radius)
                readScalar(s->radius);
            else if (key == "Height" && type == Shape::CAPSULE)
                readScalar(s->height);
            else if (key == "Dims" && dims)
                readVector(s->dims);
            else if (key == "Mesh" && type == Shape::CONVEX)
                s->convexMesh = findMesh(df.convexMeshes, readName());
            else if (key == "Mesh" && (type == Shape::TRIMESH || type == Shape::HEIGHTFIELD))
                s->triMesh = findMesh(df.triMeshes, readName());
            else if (key == "Resolution" && type == Shape::HEIGHTFIELD)
                readResolution(*s);
            else
                lex.skipBlock();
        }

        s->localPose = entryPose(pos, euler);
        // Turns heightfield normals upwards: (0.1, -0.9, 0) becomes (-0.1, 0.9, 0). The change is
        // made in the shared mesh, so other shapes using that mesh see it too; repeating it
        // changes nothing.
        if (type == Shape::HEIGHTFIELD && s->triMesh)
            for (Vec3& n : s->triMesh->normals)
                if (n.y < 0)
                    n = -n;

        if (s->isCollision()) {
            // Under a parent the shape keeps its local pose, while newActor() moves that pose to
            // the actor. It must therefore run before s is moved into the list.
            Actor* a = parentActor ? parentActor : newActor(*s);
            a->collisionShapes.push_back(std::move(s));
            return;
        }
        // A visual needs vertices: it is drawn from them and its box is made from them.
        if (!s->triMesh || s->triMesh->vertices.empty()) {
            TraceScope trace("Datafile - visual shape without mesh dropped");
            trace << df.fileName << ": " << s->name << std::endl;
            return;
        }
        if (parentActor && parentShape >= 0) {
            // visualShapes and visualParents are parallel lists: each push to one needs a push to
            // the other, or the parents shift.
            parentActor->visualShapes.push_back(std::move(s));
            parentActor->visualParents.push_back(parentShape);
            return;
        }
        // Reached with no parent, or with one that was matched as an actor and not by a collision
        // shape, so there is no shape index to attach the visual to.
        Actor* a = parentActor ? parentActor : newActor(*s);
        addWithBox(*a, std::move(s));
    }

    void readResolution(Shape& s)
    {
        float r = 0;
        readScalar(r);
        // Far beyond any grid a file can hold; also keeps the conversion defined.
        if (r < 0 || r > 65536.0f) {
            TraceScope trace("Datafile - resolution out of range");
            trace << df.fileName << ": " << s.name << " " << r << std::endl;
            s.resolution = 0;
            return;
        }
        s.resolution = static_cast<int32_t>(r);
    }

    void findParent(const Shape& s, const std::string& name, Actor*& actor, int32_t& shape)
    {
        // Cleared first, so a repeated "Parent" key replaces the earlier one even when its name is
        // not found.
        actor = nullptr;
        shape = -1;
        // For a visual, the names of collision shapes are tried before those of actors, because a
        // shape match also gives the index to hang it on. Collision shapes look for an actor only.
        if (!s.isCollision()) {
            for (auto& a : df.actors)
                for (std::size_t i = 0; i < a->collisionShapes.size(); ++i)
                    if (a->collisionShapes[i]->name == name) {
                        actor = a.get();
                        shape = static_cast<int32_t>(i);
                        return;
                    }
        }
        // A miss leaves a null parent and a trace, and readShape() then founds a new actor. Names
        // that finishActor() borrows from shapes are not in place yet during this search.
        actor = df.getActor(name);
    }

    // The pose moves from the shape to the actor, and the shape's own is reset; keeping both would
    // apply it twice. The returned pointer survives growth of the actor list, as each actor is
    // allocated separately.
    Actor* newActor(Shape& s)
    {
        auto a = std::make_unique<Actor>();
        a->name = s.name;
        a->globalPose = s.localPose;
        s.localPose = Pose();
        df.actors.push_back(std::move(a));
        return df.actors.back().get();
    }

    // A visual with nothing to hang on gets a box around its mesh, in group "NC". The box
    // takes the visual's pose moved to the mesh centre, the visual sits at minus that
    // centre on the box, so it is drawn where its pose puts it.
    static void addWithBox(Actor& a, std::unique_ptr<Shape> visual)
    {
        auto box = std::make_unique<Shape>();
        // Only a provisional kind when the actor has other collision shapes: finishActor() raises
        // all of them to the largest.
        box->kind = contains(a.name, "MetaKin") ? Shape::KINEMATIC : Shape::STATIC;
        box->group = "NC";
        box->type = Shape::BOX;
        box->localPose = visual->localPose;

        const auto& verts = visual->triMesh->vertices;
        double sum[3] = {0, 0, 0};
        for (const Vec3& v : verts) {
            sum[0] += v.x;
            sum[1] += v.y;
            sum[2] += v.z;
        }
        const double n = static_cast<double>(verts.size());
        // The centre is the mean of the vertices, not the middle of their extent. For x values 0,
        // 0 and 3 the mean is 1 and the half extent 2, so the box reaches from -1 to 3: it covers
        // the mesh but need not fit tightly.
        const Vec3 c(static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n));
        // The least half extent, so a flat mesh still gets a box with some thickness.
        Vec3 half(0.01f, 0.01f, 0.01f);
        for (const Vec3& v : verts)
            for (int k = 0; k < 3; ++k)
                half[k] = std::max(half[k], std::fabs(v[k] - c[k]));
        box->dims = half;

        const Pose& vp = visual->localPose;
        // Must come before the visual's pose is overwritten, since vp refers to it. With rotation
        // R, translation t and centre c, the box sits at t + Rc; a vertex x then lands at R(x - c)
        // + t + Rc = Rx + t, its place before the change.
        box->localPose.setTranslation(vp.translation() + vp.rotate(c));
        Pose offset;
        offset.setTranslation(-c);
        visual->localPose = offset;

        a.collisionShapes.push_back(std::move(box));
        // Taken after the box was pushed, so size - 1 is the box's own index.
        a.visualParents.push_back(static_cast<int32_t>(a.collisionShapes.size() - 1));
        a.visualShapes.push_back(std::move(visual));
    }

    // Reads a marker: an actor without shapes, whose kind stays 0 unless later entries name it as
    // their parent.
    void readMeta()
    {
        lex.ch();
        auto a = std::make_unique<Actor>();
        Vec3 pos, euler;
        while (true) {
            const std::string key = lex.word();
            if (key.empty() || key == "}")
                break;
            if (key == "Name")
                a->name = readName();
            else if (key == "Pos")
                readVector(pos);
            else if (key == "Euler")
                readVector(euler);
            else if (key == "Material")
                a->material = readName();
            else if (key == "Property")
                readProperty(a->properties);
            else
                lex.skipBlock();
        }
        a->globalPose = entryPose(pos, euler);
        df.actors.push_back(std::move(a));
    }

    void readSpecial()
    {
        lex.ch();
        while (true) {
            const std::string key = lex.word();
            if (key.empty() || key == "}")
                break;
            if (key == "Meta")
                readMeta();
            else
                lex.skipBlock();
        }
    }

    static void finishActor(Actor& a)
    {
        // Actors founded by an unnamed shape take the first name found among their collision
        // shapes.
        if (a.name.empty())
            for (const auto& s : a.collisionShapes)
                if (!s->name.empty()) {
                    a.name = s->name;
                    break;
                }
        if (!a.material.empty())
            for (auto& s : a.collisionShapes)
                if (s->material.empty())
                    s->material = a.material;
        int32_t kind = 0;
        // One actor has one kind, and the largest wins: a STATIC (1) and a DYNAMIC (3) shape make
        // the actor and both shapes DYNAMIC. This relies on the numeric order of Shape::Kind.
        // Visual shapes keep theirs.
        for (const auto& s : a.collisionShapes)
            kind = std::max(kind, s->kind);
        a.kind = kind;
        for (auto& s : a.collisionShapes)
            s->kind = kind;
    }

    Datafile& df;
    Lexer lex;
};

}  // namespace

// Reading a file does not call this, so gridOrder stays empty until someone does. For (x, z)
// vertices (1,0), (0,0), (1,1), (0,1) the row keys are 0, 0, 1, 1 and the column keys 1, 0, 1, 0,
// which gives the order 1, 0, 3, 2.
void Shape::sortGridOrder()
{
    const std::size_t n = triMesh ? triMesh->vertices.size() : 0;
    gridOrder.resize(n);
    std::iota(gridOrder.begin(), gridOrder.end(), 0);
    if (n < 2)
        return;
    const auto& v = triMesh->vertices;
    // The larger of the two differences is used, so it does not matter whether the file runs along
    // x or z first. A spacing of 1.6 gives a tolerance of 0.1; two vertices equal in both give 0,
    // and then only equal coordinates share a key.
    const float tol = std::max(std::fabs(v[0].z - v[1].z), std::fabs(v[0].x - v[1].x)) / 16.0f;

    // Coordinates within tol of the first of a run count as one row (column), so the
    // sort compares whole-number keys: a strict order whatever the file holds.
    auto keysOf = [&](auto coord) {
        std::vector<int32_t> byValue(n);
        std::iota(byValue.begin(), byValue.end(), 0);
        std::sort(byValue.begin(), byValue.end(), [&](int32_t a, int32_t b) {
            const float ca = coord(v[static_cast<std::size_t>(a)]), cb = coord(v[static_cast<std::size_t>(b)]);
            return ca < cb || (ca == cb && a < b);
        });
        std::vector<int32_t> key(n);
        int32_t k = 0;
        float runStart = coord(v[static_cast<std::size_t>(byValue[0])]);
        for (int32_t idx : byValue) {
            const float c = coord(v[static_cast<std::size_t>(idx)]);
            // Measured from the start of the run, not from the previous value, so small steps
            // cannot chain together: with a tolerance of 0.1, the values 0, 0.08 and 0.16 get the
            // keys 0, 0 and 1.
            if (c - runStart > tol) {
                ++k;
                runStart = c;
            }
            key[static_cast<std::size_t>(idx)] = k;
        }
        return key;
    };
    const std::vector<int32_t> row = keysOf([](const Vec3& p) { return p.z; });
    const std::vector<int32_t> col = keysOf([](const Vec3& p) { return p.x; });
    std::sort(gridOrder.begin(), gridOrder.end(), [&](int32_t a, int32_t b) {
        const std::size_t ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
        if (row[ia] != row[ib])
            return row[ia] < row[ib];
        if (col[ia] != col[ib])
            return col[ia] < col[ib];
        // Vertices in the same cell fall back to their index, which keeps the result repeatable,
        // as std::sort is not stable.
        return a < b;
    });
}

Datafile::Datafile(const char* path) : fileName(path ? path : "")
{
    if (!path)
        return;
    // Binary mode keeps the bytes as they are, so the size limit and the traced offsets refer to
    // the file itself.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::string text;
    if (!readAll(in, text)) {
        TraceScope trace("Datafile - file too large, not read");
        trace << fileName << std::endl;
        return;
    }
    parse(text);
}

Datafile::Datafile(const std::string& name, std::istream& in) : fileName(name)
{
    std::string text;
    if (!readAll(in, text)) {
        TraceScope trace("Datafile - file too large, not read");
        trace << fileName << std::endl;
        return;
    }
    parse(text);
}

Datafile::~Datafile() = default;

// The Reader refers to text and is done with it on return, so the constructors can pass a local
// string. No result is given: problems show only in the trace and in missing records.
void Datafile::parse(const std::string& text)
{
    Reader reader(*this, text);
    reader.run();
}

Actor* Datafile::getActor(const std::string& name) const
{
    for (const auto& a : actors)
        if (a->name == name)
            return a.get();
    TraceScope trace("Datafile::getActor");
    trace << "Error, couldn't find actor with name " << name << std::endl;
    return nullptr;
}

const std::string& Datafile::string(int32_t index) const
{
    // Static, so that a reference can be returned for a bad index too. The -1 that
    // Property::stringIndex() gives for other types ends up here.
    static const std::string none;
    if (index < 0 || static_cast<std::size_t>(index) >= strings.size())
        return none;
    return strings[static_cast<std::size_t>(index)];
}

const Property* Datafile::findProperty(const std::vector<Property>& list, const std::string& name) const
{
    for (const Property& p : list)
        if (string(p.name) == name)
            return &p;
    return nullptr;
}
