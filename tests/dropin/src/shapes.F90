include 'shapes.inc'
