C     Explicit 1-D heat equation: the two ends are held at 1 and 0, the
C     inside starts at 0; prints the mid-point temperature at the end.
      PROGRAM HEAT
      INCLUDE 'params.inc'
      INCLUDE 'state.inc'
      INTEGER I, K
      DO 10 I = 0, N + 1
         T(I) = 0.0D0
   10 CONTINUE
      T(0) = 1.0D0
      DO 20 K = 1, NSTEP
         CALL STEP
#ifdef DEBUG
         IF (MOD(K, NSTEP / 4) .EQ. 0) WRITE (*, '(A, I6, F10.6)')
     &      ' step', K, T(N / 2)
#endif
   20 CONTINUE
      WRITE (*, '(A, I3, A, F10.6)') ' N =', N, '  T(mid) =', T(N / 2)
      END

      SUBROUTINE STEP
      INCLUDE 'params.inc'
      INCLUDE 'state.inc'
      DOUBLE PRECISION NEW(N)
      INTEGER I
      DO 10 I = 1, N
         NEW(I) = T(I) + ALPHA * (T(I - 1) - 2.0D0 * T(I) + T(I + 1))
   10 CONTINUE
      DO 20 I = 1, N
         T(I) = NEW(I)
   20 CONTINUE
      END
