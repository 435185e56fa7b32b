/*
 * Shows YUV 4:2:0 frames with OpenGL. resizeFrame records a new frame size and marks the textures
 * stale, uploadPlanes copies the three planes into single-channel textures, and paintGL draws them
 * through the shader on a full-view quad. After a size change the textures are re-created by
 * whichever of paintGL and uploadPlanes runs first. A failed context or shader is reported once,
 * and from then on nothing is drawn. Texture calls run only after initializeGL has resolved the
 * functions.
 */
#include "video/qyuvopenglwidget.h"

#include <QDebug>
#include <QCoreApplication>
#include <QOpenGLContext>

#include <cmath>

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace {

// Positions of the full-view quad, then its texture coordinates (t runs
// downwards so that the first line of each plane is drawn at the top).
const GLfloat kCoordinates[] = {
    -1.0f, -1.0f, 0.0f,
    1.0f, -1.0f, 0.0f,
    -1.0f, 1.0f, 0.0f,
    1.0f, 1.0f, 0.0f,

    0.0f, 1.0f,
    1.0f, 1.0f,
    0.0f, 0.0f,
    1.0f, 0.0f,
};
// Four vertices in two blocks: 12 position floats, then 8 texture floats. The byte offsets in
// initializeGL and paintGL depend on this layout.
static_assert(sizeof(kCoordinates) == 80, "the quad is 20 floats");

const char *const kVertexShader = R"(
attribute vec3 vertexIn;
attribute vec2 textureIn;
varying vec2 textureOut;
void main(void)
{
    gl_Position = vec4(vertexIn, 1.0);
    textureOut = textureIn;
}
)";

// BT.709, limited range: Y in 16..235, U and V in 16..240 around 128.
const char *const kFragmentShader = R"(
varying vec2 textureOut;
uniform sampler2D textureY;
uniform sampler2D textureU;
uniform sampler2D textureV;
void main(void)
{
    vec3 yuv;
    vec3 rgb;

    const vec3 Rcoeff = vec3(1.1644, 0.000, 1.7927);
    const vec3 Gcoeff = vec3(1.1644, -0.2132, -0.5329);
    const vec3 Bcoeff = vec3(1.1644, 2.1124, 0.000);

    yuv.x = texture2D(textureY, textureOut).r;
    yuv.y = texture2D(textureU, textureOut).r - 0.5;
    yuv.z = texture2D(textureV, textureOut).r - 0.5;

    yuv.x = yuv.x - 0.0625;
    rgb.r = dot(yuv, Rcoeff);
    rgb.g = dot(yuv, Gcoeff);
    rgb.b = dot(yuv, Bcoeff);
    gl_FragColor = vec4(rgb, 1.0);
}
)";

// Prepended for OpenGL ES, whose fragment shaders have no default float precision.
const char *const kEsPrecision = "precision mediump int;\nprecision mediump float;\n";

const char *const kOpenGlHint =
    "try another UseDesktopOpenGL value in config.ini (-1 automatic, 0 software, 1 OpenGL ES, 2 desktop OpenGL)";

} // namespace

QYUVOpenGLWidget::QYUVOpenGLWidget(QWidget *parent)
    : QOpenGLWidget(parent)
{
}

QYUVOpenGLWidget::~QYUVOpenGLWidget()
{
    // Deleting the buffer and the textures needs this widget's context to be current;
    // deInitTextures skips the GL call if the functions were never resolved.
    makeCurrent();
    m_vbo.destroy();
    deInitTextures();
    doneCurrent();
}

QSize QYUVOpenGLWidget::sizeHint() const
{
    return size();
}

QSize QYUVOpenGLWidget::minimumSizeHint() const
{
    return QSize(50, 50);
}

QSize QYUVOpenGLWidget::chromaSize(const QSize &frameSize)
{
    // Halves are rounded up, so an odd size keeps its last column: a width of 1081 gives 541
    // chroma samples.
    return QSize((frameSize.width() + 1) / 2, (frameSize.height() + 1) / 2);
}

void QYUVOpenGLWidget::resizeFrame(const QSize &frameSize)
{
    // Only a changed size marks the textures stale; repaint asks for an immediate paint, so
    // paintGL re-creates them at the new size.
    if (m_frameSize != frameSize) {
        m_frameSize = frameSize;
        m_needUpdate = true;
        repaint();
    }
}

void QYUVOpenGLWidget::uploadPlanes(const uchar *dataY, const uchar *dataU, const uchar *dataV,
                                    int lineSizeY, int lineSizeU, int lineSizeV)
{
    if (m_needUpdate && m_functionsResolved && m_renderingAvailable) {
        // The repaint asked for by resizeFrame did not happen (the window
        // system may defer it): re-create the textures here, so the frame
        // that brought the new size is not lost.
        makeCurrent();
        deInitTextures();
        initTextures();
        m_needUpdate = false;
        doneCurrent();
    }
    // With no textures (no valid frame size yet, or no context), the frame is dropped.
    if (!m_texturesReady) {
        return;
    }
    const QSize chroma = chromaSize(m_frameSize);
    // One context switch for the three planes.
    makeCurrent();
    updateTexture(m_textures[0], dataY, m_frameSize, lineSizeY);
    updateTexture(m_textures[1], dataU, chroma, lineSizeU);
    updateTexture(m_textures[2], dataV, chroma, lineSizeV);
    doneCurrent();
    // Schedules a paint; paintGL then draws whatever the textures hold.
    update();
}

void QYUVOpenGLWidget::reportFailure(const QString &reason)
{
    // Reported once: later failures neither log nor emit again, and paintGL returns at once from
    // now on.
    if (m_renderingAvailable) {
        m_renderingAvailable = false;
        qCritical().noquote() << QString("video view: %1; the phone's picture cannot be shown. %2")
                                     .arg(reason, QLatin1String(kOpenGlHint));
        emit renderingFailed(reason);
    }
}

void QYUVOpenGLWidget::initializeGL()
{
    QOpenGLContext *ctx = context();
    // Without a valid context no GL function may be called; m_functionsResolved stays false, so
    // every texture path stays off.
    if (!ctx || !ctx->isValid()) {
        reportFailure("no OpenGL context could be created");
        return;
    }
    initializeOpenGLFunctions();
    // Every later GL call checks this flag: the destructor, deInitTextures, resizeGL, initTextures
    // and uploadPlanes.
    m_functionsResolved = true;
    glDisable(GL_DEPTH_TEST);

    const bool es = ctx->isOpenGLES();
    // Desktop OpenGL and OpenGL ES 3 have GL_UNPACK_ROW_LENGTH; ES 2 has it only through the
    // extension.
    m_hasUnpackRowLength = !es || ctx->format().majorVersion() >= 3
                           || ctx->hasExtension(QByteArrayLiteral("GL_EXT_unpack_subimage"));

    m_vbo.create();
    m_vbo.bind();
    // The buffer stays bound while the attribute buffers below are set, because setAttributeBuffer
    // reads from the bound buffer.
    m_vbo.allocate(kCoordinates, sizeof(kCoordinates));

    QString fragment = QString::fromLatin1(kFragmentShader);
    // Also added when the application forces OpenGL ES, even if the context does not report ES.
    if (QCoreApplication::testAttribute(Qt::AA_UseOpenGLES) || es) {
        fragment.prepend(QString::fromLatin1(kEsPrecision));
    }
    // The framework prints the compiler's messages; a failure here would
    // otherwise leave a silent black window.
    if (!m_shaderProgram.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader)
        || !m_shaderProgram.addShaderFromSourceCode(QOpenGLShader::Fragment, fragment)
        || !m_shaderProgram.link()) {
        reportFailure(QString("the YUV shader program failed to build (%1)").arg(m_shaderProgram.log().trimmed()));
        return;
    }
    m_shaderProgram.bind();

    // vertexIn reads 3 floats from offset 0; textureIn reads 2 floats starting after the 12
    // position floats, at 48 bytes.
    m_shaderProgram.setAttributeBuffer("vertexIn", GL_FLOAT, 0, 3, 3 * sizeof(GLfloat));
    m_shaderProgram.enableAttributeArray("vertexIn");
    m_shaderProgram.setAttributeBuffer("textureIn", GL_FLOAT, 12 * sizeof(GLfloat), 2, 2 * sizeof(GLfloat));
    m_shaderProgram.enableAttributeArray("textureIn");

    // The samplers read texture units 0, 1 and 2, which matches the glActiveTexture order in
    // paintGL.
    m_shaderProgram.setUniformValue("textureY", 0);
    m_shaderProgram.setUniformValue("textureU", 1);
    m_shaderProgram.setUniformValue("textureV", 2);

    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void QYUVOpenGLWidget::paintEvent(QPaintEvent *event)
{
    // The framework tries to create the context when the view is shown or
    // resized, before it paints; a view painted without one never draws.
    if (!m_functionsResolved && m_renderingAvailable) {
        const QOpenGLContext *ctx = context();
        if (!ctx || !ctx->isValid()) {
            reportFailure("no OpenGL context could be created");
        }
    }
    QOpenGLWidget::paintEvent(event);
}

void QYUVOpenGLWidget::resizeGL(int width, int height)
{
    if (m_functionsResolved) {
        // The viewport is set only once the GL functions exist; the repaint then redraws at the
        // new size straight away.
        glViewport(0, 0, width, height);
    }
    repaint();
}

void QYUVOpenGLWidget::paintGL()
{
    if (!m_renderingAvailable) {
        return;
    }
    // Stale after a frame size change: new textures sized for the new frame are made before
    // drawing.
    if (m_needUpdate) {
        deInitTextures();
        initTextures();
        m_needUpdate = false;
    }
    if (m_texturesReady) {
        // The quad's buffer and attributes are part of the program's state set
        // up once; bind them again in case the framework touched the state.
        m_shaderProgram.bind();
        m_vbo.bind();
        m_shaderProgram.setAttributeBuffer("vertexIn", GL_FLOAT, 0, 3, 3 * sizeof(GLfloat));
        m_shaderProgram.enableAttributeArray("vertexIn");
        m_shaderProgram.setAttributeBuffer("textureIn", GL_FLOAT, 12 * sizeof(GLfloat), 2, 2 * sizeof(GLfloat));
        m_shaderProgram.enableAttributeArray("textureIn");
        // Unit i gets plane i (Y, U, V), as the sampler uniforms were set in initializeGL.
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, m_textures[i]);
        }
        // Four vertices drawn as a strip make the two triangles of the quad.
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Unit 0 is left active, because later glBindTexture calls in updateTexture bind on the
        // active unit.
        glActiveTexture(GL_TEXTURE0);
    }
}

void QYUVOpenGLWidget::initTextures()
{
    // Nothing is allocated before a real frame size arrives (the initial size is -1x-1) or without
    // a context.
    if (!m_functionsResolved || !m_frameSize.isValid() || m_frameSize.isEmpty()) {
        return;
    }
    const QSize sizes[3] = {m_frameSize, chromaSize(m_frameSize), chromaSize(m_frameSize)};
    glGenTextures(3, m_textures);
    for (int i = 0; i < 3; ++i) {
        glBindTexture(GL_TEXTURE_2D, m_textures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Storage only, with null data: each plane is filled later by glTexSubImage2D in
        // updateTexture.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, sizes[i].width(), sizes[i].height(), 0, GL_LUMINANCE,
                     GL_UNSIGNED_BYTE, nullptr);
    }
    ++m_textureAllocations;
    m_texturesReady = true;
}

void QYUVOpenGLWidget::deInitTextures()
{
    if (m_functionsResolved) {
        // OpenGL ignores the name 0, so this call also works when no textures were made.
        glDeleteTextures(3, m_textures);
    }
    m_textures[0] = m_textures[1] = m_textures[2] = 0;
    m_texturesReady = false;
}

void QYUVOpenGLWidget::updateTexture(GLuint texture, const uchar *pixels, const QSize &size, int lineSize)
{
    // A plane whose line size is shorter than its width is not uploaded, since each row read would
    // run into the next one.
    if (!pixels || size.isEmpty() || lineSize < size.width()) {
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows of odd width, such as 541 bytes, are not 4-byte aligned; an alignment of 1 makes OpenGL
    // read the rows tightly.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (m_hasUnpackRowLength) {
        // The row length is counted in pixels, which equal bytes here because each texel is one
        // byte. It lets one upload skip the padding after each row, and it is reset afterwards so
        // other uploads are not affected.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, lineSize);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width(), size.height(), GL_LUMINANCE, GL_UNSIGNED_BYTE,
                        pixels);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else if (lineSize == size.width()) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width(), size.height(), GL_LUMINANCE, GL_UNSIGNED_BYTE,
                        pixels);
    } else {
        // A padded plane without a row length is uploaded one row at a time, each row starting
        // lineSize bytes after the previous one.
        for (int y = 0; y < size.height(); ++y) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, size.width(), 1, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                            pixels + qsizetype(y) * lineSize);
        }
    }
    // Restores the default unpack alignment of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}
