"""Generated ReportLab documents of many small pages, for the benchmarks
that time whole processes against their peers."""
import random

WORDS = ["extraction", "page", "glyph", "the", "of", "document", "text", "and", "a", "benchmark",
         "content", "stream", "font", "line", "to", "is", "with", "reader", "table", "number"]


def lines_doc(path):
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas
    rnd = random.Random(2000)
    c = canvas.Canvas(path, pagesize=A4)
    for n in range(2000):
        t = c.beginText(56, 800)
        t.setFont("Helvetica", 10)
        for _ in range(60):
            t.textLine(" ".join(rnd.choice(WORDS) for _ in range(12)))
        c.drawText(t)
        c.drawString(290, 30, str(n + 1))
        c.showPage()
    c.save()


def mixed_doc(path):
    from reportlab.lib import colors
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import PageBreak, Paragraph, SimpleDocTemplate, Table, TableStyle
    rnd = random.Random(2001)
    styles = getSampleStyleSheet()
    story = []
    for n in range(2000):
        story.append(Paragraph("Section %d: %s %s" % (n + 1, rnd.choice(WORDS), rnd.choice(WORDS)), styles["Heading2"]))
        for _ in range(3):
            story.append(Paragraph(" ".join(rnd.choice(WORDS) for _ in range(rnd.randint(25, 45))) + ".",
                                   styles["BodyText"]))
        rows = [["item", "count", "share"]] + [[rnd.choice(WORDS), str(rnd.randint(1, 999)), "%.1f%%" % rnd.uniform(0, 100)]
                                               for _ in range(4)]
        t = Table(rows)
        t.setStyle(TableStyle([("GRID", (0, 0), (-1, -1), 0.5, colors.grey)]))
        story.append(t)
        story.append(PageBreak())
    SimpleDocTemplate(path, pagesize=A4).build(story)
