C     Fixed form: this line is a comment, the include's #ifdef is
C     preprocessed and its constant comes from -D.
      SUBROUTINE LEGACY(N)
      INTEGER N
      INCLUDE 'legacy.inc'
      N = NL
      END
